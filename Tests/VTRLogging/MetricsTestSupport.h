#pragma once

#include "VTRLogging/Log.h"
#include "VTRLogging/Statsc.h"
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRLogging/Testing/RecordingStatscService.h"
#include "VTRLogging/Testing/StatscTestHooks.h"

#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vtr::testhooks {

/// Logging is set up with one recorder for the whole program, so that `Log::statsc()`, made once
/// per process, reports to it whichever test makes it first; metrics start each test not set up.
class MetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        reports = programRecorder();
        reports->clear();
        resetStatscForTesting();
    }
    void TearDown() override { resetStatscForTesting(); }

    template <typename F>
    static void runBlocking(F body) {
        platform::Task<void>::spawn(std::move(body)).blockingValue();
    }

    static void setUpMetrics(Statsc::Services services, Statsc::TagDictionary globalTags = {}) {
        runBlocking([&]() -> platform::Awaitable<void> { co_await Statsc::setUp(services, globalTags); });
    }

    /// Returns once every metric handed on so far has reached the services (deliveries run in order
    /// on one queue).
    static void waitForDeliveries() {
        runBlocking([]() -> platform::Awaitable<void> {
            auto noop = [](StatscServiceProtocol&) -> platform::Awaitable<void> { co_return; };
            co_await Statsc::performOnStatscServices(noop);
        });
    }

    /// The texts of the assertion reports written so far.
    std::vector<std::string> assertionTexts() const {
        std::vector<std::string> texts;
        for (const auto& entry : reports->entries())
            if (entry.kind == RecordedEntry::Kind::assertionFailure)
                texts.push_back(entry.text);
        return texts;
    }

    std::shared_ptr<RecordingLogger> reports;
    std::shared_ptr<RecordingStatscService> service = std::make_shared<RecordingStatscService>();
};

} // namespace vtr::testhooks
