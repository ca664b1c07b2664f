#pragma once

#include "VTRLogging/Log.h"
#include "VTRLogging/Testing/LogTestHooks.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Foundation/Locked.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace vtr::testhooks {

/// Every test starts with logging not yet set up.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { resetLoggingForTesting(); }
    void TearDown() override { resetLoggingForTesting(); }

    std::shared_ptr<RecordingLogger> recorder = RecordingLogger::make();
};

/// A context provider whose answer a test changes between records.
class MutableContextProvider final : public LogContextProviding {
public:
    explicit MutableContextProvider(std::optional<LogContext> context = std::nullopt)
        : context_(std::move(context)) {}
    std::optional<LogContext> logContext() const override { return context_.load(); }
    void set(std::optional<LogContext> context) { context_.store(std::move(context)); }

private:
    platform::Locked<std::optional<LogContext>> context_;
};

} // namespace vtr::testhooks
