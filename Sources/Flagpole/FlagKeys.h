#pragma once

#include "VTRLogging/Log.h"
#include "VTRLogging/StaticString.h"

#include "Platform/Foundation/Hasher.h"

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace vtr {

// Typed keys of the remotely controlled values: gates, dynamic configs, experiments and layers.
// Features declare them as static constants beside their code. A key says whether its value may
// change while the process runs (dynamic) or keeps the value of its first read.
//
// The checking constructors report a key longer than `maximumFlagKeyLength` characters (extended
// grapheme clusters) as an assertion failure on `flagpoleLog()`, at the caller's source location,
// and keep the key unchanged. A key declared as a static constant is built once, so it is
// reported once per process.

inline constexpr std::size_t maximumFlagKeyLength = 100;

class StatsigExperimentLayerWrapper;

/// Reports `key` when it is longer than `maximumFlagKeyLength` characters.
void checkFlagKeyLength(const std::string& key, const LogCallSite& site);

/// Names a gate on the flag service; text names itself.
template <typename T>
concept FeatureFlagKey = std::same_as<T, std::string> || requires(const T& key) {
    { key.stringValue } -> std::convertible_to<std::string>;
};

template <typename T>
concept FeatureFlag = requires(const T& flag) {
    requires FeatureFlagKey<typename T::Key>;
    { flag.key() } -> std::convertible_to<typename T::Key>;
    { flag.defaultValue() } -> std::same_as<bool>;
    { flag.isDynamic() } -> std::same_as<bool>;
};

template <typename T>
concept RemoteConfigType = requires(const T& config) {
    { config.name() } -> std::convertible_to<std::string>;
    { config.isDynamic() } -> std::same_as<bool>;
};

template <typename T>
concept ExperimentName = requires(const T& name) {
    { name.stringValue } -> std::convertible_to<std::string>;
    { std::hash<T>{}(name) } -> std::convertible_to<std::size_t>;
    { name == name } -> std::convertible_to<bool>;
};

template <typename T>
concept ExperimentType = requires(const T& experiment) {
    requires ExperimentName<typename T::Name>;
    { experiment.name() } -> std::convertible_to<typename T::Name>;
    { experiment.isDynamic() } -> std::same_as<bool>;
    { experiment.automaticallyLogsExposures() } -> std::same_as<bool>;
};

template <typename T>
concept ExperimentLayerName = ExperimentName<T>;

template <typename T>
concept ExperimentLayerType = requires(const T& layer) {
    requires ExperimentLayerName<typename T::Name>;
    { layer.name() } -> std::convertible_to<typename T::Name>;
    { layer.isDynamic() } -> std::same_as<bool>;
    { layer.automaticallyLogsExposures() } -> std::same_as<bool>;
};

/// A gate key. Its default value is always false.
class StatsigFeatureFlag {
public:
    using Key = std::string;

    explicit StatsigFeatureFlag(std::string key, bool isDynamic,
                                std::optional<std::string> automationOverrideEnvironmentKey = std::nullopt,
                                LogCallSite site = std::source_location::current());

    const std::string& key() const { return key_; }
    bool isDynamic() const { return isDynamic_; }
    /// Kept with the key; nothing consults it.
    const std::optional<std::string>& automationOverrideEnvironmentKey() const {
        return automationOverrideEnvironmentKey_;
    }
    bool defaultValue() const { return defaultValue_; }

    /// Reads the gate through the process-wide gate manager, reported as read at `site`. Defined
    /// with the managers (VTRStatsig/StatsigFeatureFlagService.h).
    bool operator()(LogCallSite site = std::source_location::current()) const;

private:
    std::string key_;
    bool isDynamic_;
    std::optional<std::string> automationOverrideEnvironmentKey_;
    bool defaultValue_ = false;
};

/// A dynamic-config key, named by static text.
class StatsigRemoteConfig {
public:
    StatsigRemoteConfig(StaticString name, bool isDynamic,
                        LogCallSite site = std::source_location::current());

    const std::string& name() const { return name_; }
    bool isDynamic() const { return isDynamic_; }

    /// Reads one parameter of the config through the process-wide config manager, typed as the
    /// default. Defined with the managers (VTRStatsig/StatsigFeatureFlagService.h).
    template <typename T>
    T value(const std::string& parameterKey, T defaultValue,
            LogCallSite site = std::source_location::current()) const;

private:
    std::string name_;
    bool isDynamic_;
};

/// An experiment key. Built from its fields, unchecked.
class StatsigExperiment {
public:
    struct Name {
        std::string stringValue;
        friend bool operator==(const Name&, const Name&) = default;
    };

    StatsigExperiment(Name name, bool isDynamic, bool automaticallyLogsExposures)
        : name_(std::move(name)), isDynamic_(isDynamic),
          automaticallyLogsExposures_(automaticallyLogsExposures) {}

    const Name& name() const { return name_; }
    bool isDynamic() const { return isDynamic_; }
    /// Whether reading the experiment from the flag client records an exposure.
    bool automaticallyLogsExposures() const { return automaticallyLogsExposures_; }

private:
    Name name_;
    bool isDynamic_;
    bool automaticallyLogsExposures_;
};

/// An experiment-layer key.
class StatsigExperimentLayer {
public:
    struct Name {
        std::string stringValue;

        explicit Name(std::string text) : stringValue(std::move(text)) {}
        /// A layer name written as a string literal.
        template <std::size_t N>
        Name(const char (&literal)[N]) : stringValue(literal, N - 1) {}
        friend bool operator==(const Name&, const Name&) = default;
    };

    // Namespaces of layers, filled by the features that own them.
    struct ConversationLatencyFixes {
        ConversationLatencyFixes() = delete;
    };
    struct FastToolsPresentation {
        FastToolsPresentation() = delete;
    };
    struct VideoGenerationTreatment {
        VideoGenerationTreatment() = delete;
    };

    StatsigExperimentLayer(Name name, bool isDynamic, bool automaticallyLogsExposures,
                           LogCallSite site = std::source_location::current());

    const Name& name() const { return name_; }
    bool isDynamic() const { return isDynamic_; }
    /// Whether reading the layer from the flag client records an exposure.
    bool automaticallyLogsExposures() const { return automaticallyLogsExposures_; }

    /// The layer evaluated through the process-wide experiment manager (frozen when the key is
    /// not dynamic). Defined with the managers (VTRStatsig/StatsigFeatureFlagService.h).
    StatsigExperimentLayerWrapper wrappedValue() const;

private:
    Name name_;
    bool isDynamic_;
    bool automaticallyLogsExposures_;
};

static_assert(FeatureFlag<StatsigFeatureFlag>);
static_assert(RemoteConfigType<StatsigRemoteConfig>);

} // namespace vtr

template <>
struct std::hash<vtr::StatsigExperiment::Name> {
    std::size_t operator()(const vtr::StatsigExperiment::Name& name) const noexcept {
        return std::hash<std::string>{}(name.stringValue);
    }
};

template <>
struct std::hash<vtr::StatsigExperimentLayer::Name> {
    std::size_t operator()(const vtr::StatsigExperimentLayer::Name& name) const noexcept {
        return std::hash<std::string>{}(name.stringValue);
    }
};

namespace platform {
template <>
struct HashFeeding<vtr::StatsigExperiment::Name> {
    static void hash(Hasher& hasher, const vtr::StatsigExperiment::Name& name) {
        hasher.combine(name.stringValue);
    }
};
template <>
struct HashFeeding<vtr::StatsigExperimentLayer::Name> {
    static void hash(Hasher& hasher, const vtr::StatsigExperimentLayer::Name& name) {
        hasher.combine(name.stringValue);
    }
};
} // namespace platform

static_assert(vtr::ExperimentType<vtr::StatsigExperiment>);
static_assert(vtr::ExperimentLayerType<vtr::StatsigExperimentLayer>);
