#pragma once

#include "../Support/Patience.h"
#include "VTRLogging/Statsc.h"
#include "VTRLogging/Testing/RecordingStatscService.h"
#include "VTRLogging/Testing/StatscTestHooks.h"

#include "Platform/Concurrency/Task.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace apiclienttests {

/// The metric service of one test: installed as the only service when made (earlier set-up
/// forgotten), it keeps every metric the process sends and lets the test wait for counters that
/// are sent from tasks of their own (a stream's count at its end). Metrics are forgotten again when
/// it goes.
class MetricRecording final : public vtr::StatscServiceProtocol {
public:
    static std::shared_ptr<MetricRecording> install() {
        vtr::testhooks::resetStatscForTesting();
        auto made = std::shared_ptr<MetricRecording>(new MetricRecording);
        vtr::Statsc::Services services{made};
        auto setUp = [services]() -> platform::Awaitable<void> { co_await vtr::Statsc::setUp(services, {}); };
        platform::Task<void>::spawn(setUp).blockingValue();
        return made;
    }
    ~MetricRecording() override { vtr::testhooks::resetStatscForTesting(); }

    /// The counters received once every metric handed on so far has been delivered.
    std::vector<vtr::testhooks::RecordedMetric> counts() {
        auto flush = []() -> platform::Awaitable<void> {
            auto noop = [](vtr::StatscServiceProtocol&) -> platform::Awaitable<void> { co_return; };
            co_await vtr::Statsc::performOnStatscServices(noop);
        };
        platform::Task<void>::spawn(flush).blockingValue();
        return recorded_.calls();
    }
    /// The counters received, once there are `n` of them (or patience ran out).
    std::vector<vtr::testhooks::RecordedMetric> waitForCounts(std::size_t n) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, testsupport::kPatience, [&] { return recorded_.metricCount() >= n; });
        return recorded_.calls();
    }

    platform::Awaitable<void> setUp(vtr::Statsc::TagDictionary) override { co_return; }
    platform::Awaitable<void> count(vtr::Statsc::Namespace nameSpace, std::string metric,
                                    vtr::Statsc::TagDictionary tags, std::int64_t count,
                                    std::optional<vtr::LogUserIdentity> userIdentityOverride,
                                    std::optional<vtr::Statsc::TagDictionary> additionalGlobalTags,
                                    std::string file, std::uint64_t line, std::string function) override {
        co_await recorded_.count(std::move(nameSpace), std::move(metric), std::move(tags), count,
                                 std::move(userIdentityOverride), std::move(additionalGlobalTags),
                                 std::move(file), line, std::move(function));
        notify();
    }
    platform::Awaitable<void> hist(vtr::Statsc::Namespace nameSpace, std::string metric,
                                   vtr::Statsc::TagDictionary tags, double value,
                                   std::optional<vtr::LogUserIdentity> userIdentityOverride,
                                   std::optional<vtr::Statsc::TagDictionary> additionalGlobalTags,
                                   std::string file, std::uint64_t line, std::string function) override {
        co_await recorded_.hist(std::move(nameSpace), std::move(metric), std::move(tags), value,
                                std::move(userIdentityOverride), std::move(additionalGlobalTags),
                                std::move(file), line, std::move(function));
        notify();
    }
    using StatscServiceProtocol::count;
    using StatscServiceProtocol::hist;

private:
    MetricRecording() = default;
    void notify() {
        { std::lock_guard lock(mutex_); }
        arrived_.notify_all();
    }

    vtr::testhooks::RecordingStatscService recorded_;
    std::mutex mutex_;
    std::condition_variable arrived_;
};

} // namespace apiclienttests
