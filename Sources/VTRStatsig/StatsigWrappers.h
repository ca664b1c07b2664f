#pragma once

#include "Flagpole/FlagpoleLog.h"
#include "VTRLogging/Log.h"
#include "VTRStatsig/StatsigExperimentLayerValueAccessLogger.h"

#include "Platform/Coding/Value.h"
#include "Platform/Foundation/TypeName.h"
#include "Platform/Statsig/EvaluatedValues.h"

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vtr {

// The evaluated configs, experiments and layers that the flag services hand to features, and the
// typed parameter read behind them. A read takes the parameter as the type of the caller's
// default: a type the flag client cannot hold is reported as a programming error on
// `flagpoleLog()`, and every read that cannot deliver that type returns the default.

namespace statsigparameters {

namespace coding = platform::coding;

/// How a parameter type maps onto the flag client's values: Boolean, integers, double, text, the
/// client's own arrays and dictionaries, typed arrays and text-keyed dictionaries of these, and
/// optionals of all of them. `supported` is false for every other type.
template <typename T>
struct Coding {
    static constexpr bool supported = false;
};

template <typename T>
concept Scalar = std::same_as<T, bool> || std::same_as<T, int> || std::same_as<T, std::int64_t> ||
    std::same_as<T, double> || std::same_as<T, std::string> || std::same_as<T, coding::Array> ||
    std::same_as<T, coding::Object>;

template <Scalar T>
struct Coding<T> {
    static constexpr bool supported = true;
    using Client = T;
    static Client toClient(const T& value) { return value; }
    static std::optional<T> fromClient(const Client& value) { return value; }
    static coding::Value toValue(const T& value) { return coding::Value(value); }
    static std::optional<T> fromValue(const coding::Value& value) {
        return platform::statsig::parameterAs<T>(value);
    }
};

template <typename U>
requires Coding<U>::supported struct Coding<std::vector<U>> {
    static constexpr bool supported = true;
    using Client = coding::Array;
    static Client toClient(const std::vector<U>& value) {
        Client array;
        array.reserve(value.size());
        for (const auto& element : value)
            array.push_back(Coding<U>::toValue(element));
        return array;
    }
    static std::optional<std::vector<U>> fromClient(const Client& array) {
        std::vector<U> typed;
        typed.reserve(array.size());
        for (const auto& element : array) {
            auto converted = Coding<U>::fromValue(element);
            if (!converted)
                return std::nullopt;
            typed.push_back(std::move(*converted));
        }
        return typed;
    }
    static coding::Value toValue(const std::vector<U>& value) { return coding::Value(toClient(value)); }
    static std::optional<std::vector<U>> fromValue(const coding::Value& value) {
        const auto* array = value.getIf<coding::Array>();
        return array ? fromClient(*array) : std::nullopt;
    }
};

template <typename U>
requires Coding<U>::supported struct Coding<std::map<std::string, U>> {
    static constexpr bool supported = true;
    using Client = coding::Object;
    static Client toClient(const std::map<std::string, U>& value) {
        Client object;
        for (const auto& [key, element] : value)
            object.appendUnchecked(key, Coding<U>::toValue(element));
        return object;
    }
    static std::optional<std::map<std::string, U>> fromClient(const Client& object) {
        std::map<std::string, U> typed;
        for (const auto& [key, element] : object) {
            auto converted = Coding<U>::fromValue(element);
            if (!converted)
                return std::nullopt;
            typed.emplace(key, std::move(*converted));
        }
        return typed;
    }
    static coding::Value toValue(const std::map<std::string, U>& value) {
        return coding::Value(toClient(value));
    }
    static std::optional<std::map<std::string, U>> fromValue(const coding::Value& value) {
        const auto* object = value.getIf<coding::Object>();
        return object ? fromClient(*object) : std::nullopt;
    }
};

template <typename U>
requires Coding<U>::supported struct Coding<std::optional<U>> {
    static constexpr bool supported = true;
    using Client = std::optional<typename Coding<U>::Client>;
    static Client toClient(const std::optional<U>& value) {
        return value ? Client(Coding<U>::toClient(*value)) : Client();
    }
    static std::optional<std::optional<U>> fromClient(const Client& value) {
        if (!value)
            return std::optional<U>();
        auto converted = Coding<U>::fromClient(*value);
        return converted ? std::optional<std::optional<U>>(std::move(converted)) : std::nullopt;
    }
    static coding::Value toValue(const std::optional<U>& value) {
        return value ? Coding<U>::toValue(*value) : coding::Value();
    }
    static std::optional<std::optional<U>> fromValue(const coding::Value& value) {
        if (value.isNull())
            return std::optional<U>();
        auto converted = Coding<U>::fromValue(value);
        return converted ? std::optional<std::optional<U>>(std::move(converted)) : std::nullopt;
    }
};

/// What one typed read found.
template <typename T>
struct Read {
    /// The default's type is not one the client can hold; the client was not asked.
    struct UnsupportedDefault {};
    /// The client answered with a value that does not convert to T (an array or dictionary with
    /// an element of another type); carries the name of the answer's type.
    struct AnswerNotConvertible {
        std::string answerTypeName;
    };
    std::variant<T, UnsupportedDefault, AnswerNotConvertible> outcome;
};

/// Asks `source` (a client config or layer) for `key` typed as `defaultValue`.
template <typename T, typename Source>
Read<T> read(const Source& source, const std::string& key, const T& defaultValue) {
    if constexpr (!Coding<T>::supported) {
        return {typename Read<T>::UnsupportedDefault{}};
    } else {
        using Client = typename Coding<T>::Client;
        auto answer = source.template getValue<Client>(key, Coding<T>::toClient(defaultValue));
        if (auto typed = Coding<T>::fromClient(answer))
            return {std::move(*typed)};
        return {typename Read<T>::AnswerNotConvertible{platform::typeName<Client>()}};
    }
}

} // namespace statsigparameters

/// An evaluated config as features read it: every parameter, and one parameter by the type of a
/// default.
template <typename T>
concept RemoteConfig = requires(const T& config, const std::string& key) {
    { config.values() } -> std::convertible_to<platform::coding::Object>;
    { config.value(key, 0.0) } -> std::same_as<double>;
};

/// An evaluated experiment as features read it.
template <typename T>
concept Experiment = requires(const T& experiment, const std::string& key) {
    { experiment.value(key, false) } -> std::same_as<bool>;
};

/// An evaluated layer as features read it; reading a parameter reports the read to the logging
/// layer, and an exposure can be recorded on demand.
template <typename T>
concept ExperimentLayer = requires(const T& layer, const std::string& key) {
    { layer.value(key, false) } -> std::same_as<bool>;
    layer.manuallyLogExposure(key);
};

/// A config evaluated by the flag client.
class StatsigRemoteConfigWrapper {
public:
    explicit StatsigRemoteConfigWrapper(platform::statsig::DynamicConfig dynamicConfig)
        : dynamicConfig_(std::move(dynamicConfig)) {}

    const platform::statsig::DynamicConfig& dynamicConfig() const { return dynamicConfig_; }
    /// Every parameter of the config.
    const platform::coding::Object& values() const { return dynamicConfig_.value(); }

    /// The parameter `key` as T, else `defaultValue`; misuse is reported at the caller's `site`.
    template <typename T>
    T value(const std::string& key, T defaultValue,
            LogCallSite site = std::source_location::current()) const {
        auto found = statsigparameters::read(dynamicConfig_, key, defaultValue);
        if (auto* typed = std::get_if<T>(&found.outcome))
            return std::move(*typed);
        flagpoleLog().assertionFailure("Remote config value type " + unsupportedTypeName<T>(found) +
                                           " is not supported by Statsig",
                                       {}, false, std::move(site));
        return defaultValue;
    }

private:
    template <typename T>
    static std::string unsupportedTypeName(const statsigparameters::Read<T>& found) {
        if (auto* answer =
                std::get_if<typename statsigparameters::Read<T>::AnswerNotConvertible>(&found.outcome))
            return answer->answerTypeName;
        return platform::typeName<T>();
    }

    platform::statsig::DynamicConfig dynamicConfig_;
};

/// An experiment evaluated by the flag client.
class StatsigExperimentWrapper {
public:
    explicit StatsigExperimentWrapper(platform::statsig::DynamicConfig experiment)
        : experiment_(std::move(experiment)) {}

    const platform::statsig::DynamicConfig& experiment() const { return experiment_; }

    /// The parameter `key` as T, else `defaultValue`.
    template <typename T>
    T value(const std::string& key, T defaultValue) const {
        auto found = statsigparameters::read(experiment_, key, defaultValue);
        if (auto* typed = std::get_if<T>(&found.outcome))
            return std::move(*typed);
        using Read = statsigparameters::Read<T>;
        auto* answer = std::get_if<typename Read::AnswerNotConvertible>(&found.outcome);
        flagpoleLog().assertionFailure("Experiment value type '" +
                                       (answer ? answer->answerTypeName : platform::typeName<T>()) +
                                       "' is not supported by Statsig");
        return defaultValue;
    }

private:
    platform::statsig::DynamicConfig experiment_;
};

/// A layer evaluated by the flag client, with the access logger of the service that read it.
class StatsigExperimentLayerWrapper {
public:
    StatsigExperimentLayerWrapper(platform::statsig::Layer layer,
                                  std::shared_ptr<const StatsigExperimentLayerValueAccessLogger> accessLogger)
        : layer_(std::move(layer)), accessLogger_(std::move(accessLogger)) {}

    const platform::statsig::Layer& layer() const { return layer_; }
    const std::shared_ptr<const StatsigExperimentLayerValueAccessLogger>& accessLogger() const {
        return accessLogger_;
    }

    /// The parameter `key` as T, else `defaultValue`. Whatever it returns is reported to the
    /// access logger as read at `sourceLocation` (the caller's, by default).
    template <typename T>
    T value(const std::string& key, T defaultValue,
            LogCallSite sourceLocation = std::source_location::current()) const {
        T result = typedValue(key, std::move(defaultValue));
        if (accessLogger_)
            accessLogger_->report(layer_.name(), key, result, sourceLocation.location);
        return result;
    }

    /// Records an exposure of `parameterName` through the process-wide flag service; for layers
    /// read without automatic exposures.
    void manuallyLogExposure(const std::string& parameterName) const;

private:
    template <typename T>
    T typedValue(const std::string& key, T defaultValue) const {
        auto found = statsigparameters::read(layer_, key, defaultValue);
        if (auto* typed = std::get_if<T>(&found.outcome))
            return std::move(*typed);
        if (std::holds_alternative<typename statsigparameters::Read<T>::UnsupportedDefault>(found.outcome))
            flagpoleLog().assertionFailure("Experiment value type '" + platform::typeName<T>() + "' for '" +
                                           key + "' is not supported by Statsig");
        else
            flagpoleLog().assertionFailure("Experiment value type " + platform::typeName<T>() +
                                           " is not supported by Statsig");
        return defaultValue;
    }

    platform::statsig::Layer layer_;
    std::shared_ptr<const StatsigExperimentLayerValueAccessLogger> accessLogger_;
};

static_assert(RemoteConfig<StatsigRemoteConfigWrapper>);
static_assert(Experiment<StatsigExperimentWrapper>);
static_assert(ExperimentLayer<StatsigExperimentLayerWrapper>);

} // namespace vtr
