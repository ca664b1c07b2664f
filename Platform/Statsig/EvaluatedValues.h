#pragma once

#include "Platform/Coding/Value.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

namespace platform::statsig {

/// Where the values a read answered from came from.
enum class EvaluationReason {
    /// No answer and no cache yet: every read gives its default.
    uninitialized,
    /// The last answer of the server in this run.
    network,
    /// The cache of an earlier run, while no answer has arrived.
    cache,
    /// The values are loaded but do not name this key.
    unrecognized,
};

/// The parameter types a read can deliver: Boolean, integer, double, text, arrays, dictionaries
/// and optionals of these.
template <typename T>
struct IsParameterType
    : std::bool_constant<std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                         std::is_same_v<T, int> || std::is_same_v<T, double> ||
                         std::is_same_v<T, std::string> || std::is_same_v<T, coding::Array> ||
                         std::is_same_v<T, coding::Object>> {};
template <typename T>
struct IsParameterType<std::optional<T>> : IsParameterType<T> {};
template <typename T>
inline constexpr bool isParameterType = IsParameterType<T>::value;

template <typename T>
struct IsOptionalParameter : std::false_type {};
template <typename T>
struct IsOptionalParameter<std::optional<T>> : std::true_type {};

/// `value` as a T, or nothing when it is of another type. Integers must be whole and in range;
/// a double takes any number; an optional takes null as absent.
template <typename T>
std::optional<T> parameterAs(const coding::Value& value) {
    static_assert(isParameterType<T>);
    if constexpr (IsOptionalParameter<T>::value) {
        if (value.isNull()) {
            return T(std::nullopt);
        }
        auto inner = parameterAs<typename T::value_type>(value);
        return inner ? std::optional<T>(T(std::move(*inner))) : std::nullopt;
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> ||
                         std::is_same_v<T, coding::Array> || std::is_same_v<T, coding::Object>) {
        const T* payload = value.getIf<T>();
        return payload ? std::optional<T>(*payload) : std::nullopt;
    } else if constexpr (std::is_same_v<T, double>) {
        if (auto d = value.getIf<double>())
            return *d;
        if (auto i = value.getIf<std::int64_t>())
            return static_cast<double>(*i);
        if (auto u = value.getIf<std::uint64_t>())
            return static_cast<double>(*u);
        return std::nullopt;
    } else {
        // int or std::int64_t
        std::optional<std::int64_t> whole;
        if (auto i = value.getIf<std::int64_t>()) {
            whole = *i;
        } else if (auto d = value.getIf<double>();
                   d && std::trunc(*d) == *d && *d >= -9.2233720368547758e18 && *d < 9.2233720368547758e18) {
            whole = static_cast<std::int64_t>(*d);
        }
        if (!whole || *whole < std::numeric_limits<T>::min() || *whole > std::numeric_limits<T>::max()) {
            return std::nullopt;
        }
        return static_cast<T>(*whole);
    }
}

/// The parameter `key` of `parameters` when it is present and of T's type, else `defaultValue`.
template <typename T>
T parameterIn(const coding::Object& parameters, const std::string& key, T defaultValue) {
    const coding::Value* found = parameters.find(key);
    auto typed = found ? parameterAs<T>(*found) : std::nullopt;
    return typed ? std::move(*typed) : std::move(defaultValue);
}

/// An evaluated dynamic config or experiment: its named parameters and the rule that chose them.
/// An immutable value; any thread may read it.
class DynamicConfig {
public:
    DynamicConfig() = default;
    DynamicConfig(std::string name, coding::Object value, std::string ruleID,
                  std::optional<std::string> groupName, EvaluationReason reason)
        : name_(std::move(name)), value_(std::move(value)), ruleID_(std::move(ruleID)),
          groupName_(std::move(groupName)), reason_(reason) {}

    const std::string& name() const { return name_; }
    /// Every parameter.
    const coding::Object& value() const { return value_; }
    const std::string& ruleID() const { return ruleID_; }
    /// The experiment group the user is in, for an experiment.
    const std::optional<std::string>& groupName() const { return groupName_; }
    EvaluationReason evaluationReason() const { return reason_; }

    /// The parameter `key` when it is present and of T's type, else `defaultValue`.
    template <typename T>
    requires isParameterType<T> T getValue(const std::string& key, T defaultValue)
    const { return parameterIn(value_, key, std::move(defaultValue)); }

private:
    std::string name_;
    coding::Object value_;
    std::string ruleID_;
    std::optional<std::string> groupName_;
    EvaluationReason reason_ = EvaluationReason::uninitialized;
};

namespace detail {
class ClientCore;
}

/// An evaluated layer. Reading a parameter of a layer got with exposure logging records a layer
/// exposure for that parameter with the client that made it (as long as the client lives); a
/// layer got without it records nothing, and `StatsigClient::manuallyLogLayerParameterExposure`
/// records one on demand. Copies share the client link; any thread may read.
class Layer {
public:
    Layer() = default;
    Layer(std::string name, coding::Object value, std::string ruleID,
          std::optional<std::string> allocatedExperimentName, std::set<std::string> explicitParameters,
          EvaluationReason reason, std::weak_ptr<detail::ClientCore> client, bool logsExposures)
        : name_(std::move(name)), value_(std::move(value)), ruleID_(std::move(ruleID)),
          allocatedExperimentName_(std::move(allocatedExperimentName)),
          explicitParameters_(std::move(explicitParameters)), reason_(reason), client_(std::move(client)),
          logsExposures_(logsExposures) {}

    const std::string& name() const { return name_; }
    const coding::Object& value() const { return value_; }
    const std::string& ruleID() const { return ruleID_; }
    /// The experiment of the layer that the user is allocated to, if any.
    const std::optional<std::string>& allocatedExperimentName() const { return allocatedExperimentName_; }
    /// The parameters the allocated experiment sets itself (the rest come from the layer).
    const std::set<std::string>& explicitParameters() const { return explicitParameters_; }
    EvaluationReason evaluationReason() const { return reason_; }

    /// The parameter `key` when it is present and of T's type, else `defaultValue`; a present
    /// parameter is recorded as exposed when the layer logs exposures.
    template <typename T>
    requires isParameterType<T> T getValue(const std::string& key, T defaultValue)
    const {
        if (logsExposures_ && value_.contains(key))
            logParameterExposure(key, false);
        return parameterIn(value_, key, std::move(defaultValue));
    }

private:
    friend class StatsigClient;
    void logParameterExposure(const std::string& parameterName, bool isManual) const;

    std::string name_;
    coding::Object value_;
    std::string ruleID_;
    std::optional<std::string> allocatedExperimentName_;
    std::set<std::string> explicitParameters_;
    EvaluationReason reason_ = EvaluationReason::uninitialized;
    std::weak_ptr<detail::ClientCore> client_;
    bool logsExposures_ = false;
};

/// What the client says about itself; analytics attach it to their events.
struct StatsigMetadata {
    std::string sdkType;
    std::string sdkVersion;
    std::string stableID;
    /// Made fresh for every client instance.
    std::string sessionID;

    friend bool operator==(const StatsigMetadata&, const StatsigMetadata&) = default;
};

} // namespace platform::statsig
