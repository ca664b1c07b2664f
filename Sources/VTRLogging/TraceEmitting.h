#pragma once

#include "VTRLogging/Attributes.h"
#include "VTRLogging/StaticString.h"

#include "Platform/Foundation/UUID.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vtr {

/// How a span finished.
enum class TraceSpanResult : std::uint8_t { completed = 0, errored = 1, cancelled = 2, abandoned = 3 };

/// The name of a traced operation: a string with a type of its own.
struct TraceOperationName {
    std::string rawValue;
    friend bool operator==(const TraceOperationName&, const TraceOperationName&) = default;
};

/// A running span.
class TraceToken {
public:
    virtual ~TraceToken() = default;
    /// Starts a span nested in this one.
    virtual std::shared_ptr<TraceToken> startChild(const std::string& operation) = 0;
    /// Attaches a string datum.
    virtual void setData(const std::optional<std::string>& value, const std::string& key) = 0;
    /// Finishes the span.
    virtual void end(TraceSpanResult result) = 0;
};

/// The trace emitter of one log. Making an emitter and the static requirements belong to the
/// emitter's type, `TraceEmitterType`.
class TraceEmitting {
public:
    virtual ~TraceEmitting() = default;
    /// The name the emitter was made with.
    virtual StaticString name() const = 0;
    /// Starts a top-level span.
    virtual std::shared_ptr<TraceToken> beginTrace(const std::optional<platform::UUID>& uuid,
                                                   const std::string& name,
                                                   const TraceOperationName& operation) = 0;
};

/// The static requirements of a trace-emitter type, as one descriptor object per type: making the
/// emitter of a log, the enable test and the one-time set-up.
class TraceEmitterType {
public:
    virtual ~TraceEmitterType() = default;
    virtual std::shared_ptr<TraceEmitting> make(StaticString name) const = 0;
    virtual bool shouldEnable() const = 0;
    virtual void setUpTracing(const Attributes& attributes) const = 0;
};

using TraceEmitterTypeRef = std::shared_ptr<const TraceEmitterType>;

/// The descriptor of an emitter type `T` that spells its static requirements as static members:
/// `T(StaticString)`, `static bool shouldEnable()`, `static void setUpTracing(const Attributes&)`.
template <typename T>
class StaticTraceEmitterType final : public TraceEmitterType {
public:
    std::shared_ptr<TraceEmitting> make(StaticString name) const override {
        return std::make_shared<T>(name);
    }
    bool shouldEnable() const override { return T::shouldEnable(); }
    void setUpTracing(const Attributes& attributes) const override { T::setUpTracing(attributes); }
};

/// The one descriptor of emitter type `T`, for `Log::setUp`.
template <typename T>
TraceEmitterTypeRef traceEmitterType() {
    static const TraceEmitterTypeRef descriptor = std::make_shared<StaticTraceEmitterType<T>>();
    return descriptor;
}

} // namespace vtr
