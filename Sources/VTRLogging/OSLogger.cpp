/*
 * Writes log records as text to the platform's unified log. Ordinary records and assertion
 * failures both pass through write, which asks the logger whether the type is enabled before line
 * assembles the text and jsonText renders the attributes. Flag and experiment reports arrive
 * without an instance, so they use one shared logger and the same path.
 */
#include "VTRLogging/OSLogger.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/UTF8.h"

#include <fmt/format.h>

#include <iterator>
#include <map>
#include <string_view>

namespace vtr {
namespace {

using platform::oslog::OSLogType;

constexpr std::string_view defaultSubsystem = "com.veltra.chat";

} // namespace

OSLogger::OSLogger(StaticString name) : name_(name), logger_(subsystem(), name.string()) {}

std::string OSLogger::subsystem(const BuildInfo::Process& process) {
    return process.bundleIdentifier().value_or(std::string(defaultSubsystem));
}

const std::string& OSLogger::subsystem() {
    static const std::string value = subsystem(BuildInfo::process());
    return value;
}

OSLogType OSLogger::logType(LogLevel level) {
    switch (level) {
    // The mapping loses detail: debug shares a type with info, and warn with error. The text does
    // not carry the level either, so a reader of the log cannot tell such a pair apart.
    case LogLevel::debug:
    case LogLevel::info:
        return OSLogType::info;
    case LogLevel::notice:
        return OSLogType::notice;
    case LogLevel::warn:
    case LogLevel::error:
        return OSLogType::error;
    case LogLevel::critical:
        return OSLogType::fault;
    }
    // Reached by a value that no case names, such as one cast from an integer.
    return OSLogType::notice;
}

std::string OSLogger::jsonText(const Attributes& attributes) {
    using Formatting = platform::coding::JSONEncoder::OutputFormatting;
    platform::coding::JSONEncoder encoder;
    encoder.outputFormatting =
        Formatting::prettyPrinted | Formatting::sortedKeys | Formatting::withoutEscapingSlashes;
    try {
        // Invalid bytes are replaced after encoding, so one malformed string does not cost the
        // whole dictionary.
        return platform::replacingInvalidUTF8(encoder.encode(attributes));
    } catch (...) {
        // The fallback unwraps each value and describes it without JSON; std::map keeps the keys
        // in sorted order here too.
        std::map<std::string, platform::Any> plain;
        for (const auto& [key, value] : attributes)
            plain.emplace(key, value.value());
        // Still inside the handler, so std::current_exception() is the encoding failure and its
        // text leads the result.
        return fmt::format("Error encoding JSON: {}\n{}", LoggedError(std::current_exception()).description(),
                           platform::describe(plain));
    }
}

std::string OSLogger::line(const SourceLocation& sourceLocation, const std::string& message,
                           const std::optional<LoggedError>& error,
                           const std::optional<Attributes>& attributes) {
    auto text = fmt::format("[{}:{} ({})] - {}", sourceLocation.file, sourceLocation.line,
                            sourceLocation.function, message);
    if (error)
        fmt::format_to(std::back_inserter(text), " (Error: {})", error->description());
    if (attributes) {
        auto kept = removingOptionalValues(*attributes);
        // Tested after the removal: attributes whose values are all absent add nothing, rather
        // than an empty pair of braces.
        if (!kept.empty())
            fmt::format_to(std::back_inserter(text), " {}", jsonText(kept));
    }
    return text;
}

void OSLogger::write(OSLogType type, const SourceLocation& sourceLocation, const std::string& message,
                     const std::optional<LoggedError>& error,
                     const std::optional<Attributes>& attributes) const {
    // Types the unified log does not keep cost no text.
    if (!logger_.isEnabled(type))
        return;
    logger_.log(type, line(sourceLocation, message, error, attributes));
}

void OSLogger::log(const LogRecord& record) {
    write(logType(record.level), record.sourceLocation, record.message, record.error, record.attributes);
}

void OSLogger::reportAssertionFailure(const LogRecord& record) {
    const auto& location = record.sourceLocation;
    // line adds its own location prefix, so the location appears twice: "[A.cpp:7 (f)] - Assertion
    // Failure (A.cpp:7 f) text". The type is fixed here, and the record's level is not consulted.
    write(OSLogType::fault, location,
          fmt::format("Assertion Failure ({}:{} {}) {}", location.file, location.line, location.function,
                      record.message),
          record.error, std::nullopt);
}

const OSLogger& OSLogger::featureFlags() {
    // Never destroyed: evaluation reports may come from static destructors.
    static const auto* logger = new OSLogger("feature-flags");
    return *logger;
}

void OSLogger::setFeatureFlagEvaluated(const FeatureFlagEvaluation& evaluation) {
    featureFlags().write(OSLogType::info, evaluation.sourceLocation,
                         fmt::format("{}: {}", evaluation.flagName, evaluation.flagValue), std::nullopt,
                         std::nullopt);
}

void OSLogger::setExperimentLayerValueEvaluated(const ExperimentLayerValueEvaluation& evaluation) {
    featureFlags().write(
        OSLogType::info, evaluation.sourceLocation,
        fmt::format("{}.{}: {}", evaluation.layerName, evaluation.key, evaluation.value.description()),
        std::nullopt, std::nullopt);
}

} // namespace vtr
