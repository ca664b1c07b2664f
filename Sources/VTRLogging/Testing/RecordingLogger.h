#pragma once

#include "VTRLogging/LoggerProtocol.h"

#include "Platform/Foundation/Locked.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtr::testhooks {

/// What one back-end instance received.
struct RecordedEntry {
    enum class Kind { record, assertionFailure };
    Kind kind = Kind::record;
    std::string logName;
    /// `error` for assertion reports.
    LogLevel level = LogLevel::error;
    std::string text;
    /// The error's description.
    std::optional<std::string> error;
    std::optional<LogUserIdentity> userIdentity;
    std::optional<Attributes> userAttributes;
    std::optional<Attributes> attributes;
    SourceLocation sourceLocation;
};

/// One call of a type requirement (set-up, user, global attributes, evaluation reports).
struct RecordedTypeCall {
    /// "setUpLogging", "setUser", "updateGlobalAttributes", "setFeatureFlagEvaluated",
    /// "setExperimentLayerValueEvaluated".
    std::string requirement;
    /// For the evaluation reports: "flag: true (service)", "layer.key: value".
    std::string detail;
    std::optional<LogUserIdentity> userIdentity;
    std::optional<Attributes> attributes;
    /// Where an evaluation was made (the evaluation reports only).
    SourceLocation sourceLocation;
};

/// A back-end type for tests that keeps everything it receives, in order, across all of its
/// instances. Register it with `Log::setUp({recorder}, {}, {})`.
class RecordingLogger final : public LoggerType {
public:
    explicit RecordingLogger(bool shouldEnable = true);
    static std::shared_ptr<RecordingLogger> make(bool shouldEnable = true) {
        return std::make_shared<RecordingLogger>(shouldEnable);
    }

    std::vector<RecordedEntry> entries() const;
    /// The entries of the log named `logName` whose text starts with `textPrefix`, in order.
    std::vector<RecordedEntry> entriesOn(std::string_view logName, std::string_view textPrefix = {}) const;
    /// The texts of the entries of the log named `logName`, in order.
    std::vector<std::string> textsOn(std::string_view logName) const;
    std::vector<RecordedTypeCall> typeCalls() const;
    /// The details of the calls of one requirement ("setFeatureFlagEvaluated", ...), in order.
    std::vector<std::string> typeCallDetails(std::string_view requirement) const;
    /// Back-end instances made so far (one per log).
    std::size_t instanceCount() const;
    void clear();

    std::shared_ptr<LoggerProtocol> make(StaticString name) const override;
    bool shouldEnable() const override { return shouldEnable_; }
    void setUpLogging(const Attributes& attributes) const override;
    void setUser(const std::optional<LogUserIdentity>& userIdentity,
                 const Attributes& attributes) const override;
    void updateGlobalAttributes(const Attributes& attributes) const override;
    void setFeatureFlagEvaluated(const FeatureFlagEvaluation& evaluation) const override;
    void setExperimentLayerValueEvaluated(const ExperimentLayerValueEvaluation& evaluation) const override;

    struct Store {
        std::vector<RecordedEntry> entries;
        std::vector<RecordedTypeCall> typeCalls;
        std::size_t instanceCount = 0;
    };

private:
    void recordTypeCall(RecordedTypeCall call) const;

    bool shouldEnable_;
    std::shared_ptr<platform::Locked<Store>> store_;
};

/// The one recording back-end of a test program: on first use logging is reset and set up with it
/// alone. Process-wide logs keep the back-ends they were made with, so a program whose code logs
/// through them calls this before they are first made, and clears the recorder for each test.
const std::shared_ptr<RecordingLogger>& programRecorder();

} // namespace vtr::testhooks
