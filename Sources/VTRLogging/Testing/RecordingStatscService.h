#pragma once

#include "VTRLogging/Statsc.h"

#include "Platform/Foundation/Locked.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vtr::testhooks {

/// One call a metric service received.
struct RecordedMetric {
    /// "setUp", "count" or "hist".
    std::string requirement;
    std::string nameSpace;
    std::string metric;
    Statsc::TagDictionary tags;
    /// The count of a counter, the value of a histogram.
    double value = 0;
    std::optional<LogUserIdentity> userIdentityOverride;
    std::optional<Statsc::TagDictionary> additionalGlobalTags;
    SourceLocation sourceLocation;
};

/// A metric service for tests and benchmarks that keeps every call, in order.
class RecordingStatscService final : public StatscServiceProtocol {
public:
    std::vector<RecordedMetric> calls() const;
    /// Counters and histograms received (set-up calls not counted).
    std::size_t metricCount() const;
    void clear();

    platform::Awaitable<void> setUp(Statsc::TagDictionary globalTags) override;
    platform::Awaitable<void> count(Statsc::Namespace nameSpace, std::string metric,
                                    Statsc::TagDictionary tags, std::int64_t count,
                                    std::optional<LogUserIdentity> userIdentityOverride,
                                    std::optional<Statsc::TagDictionary> additionalGlobalTags,
                                    std::string file, std::uint64_t line, std::string function) override;
    platform::Awaitable<void> hist(Statsc::Namespace nameSpace, std::string metric,
                                   Statsc::TagDictionary tags, double value,
                                   std::optional<LogUserIdentity> userIdentityOverride,
                                   std::optional<Statsc::TagDictionary> additionalGlobalTags,
                                   std::string file, std::uint64_t line, std::string function) override;
    using StatscServiceProtocol::count;
    using StatscServiceProtocol::hist;

private:
    struct Store {
        std::vector<RecordedMetric> calls;
        std::size_t metricCount = 0;
    };
    void append(RecordedMetric call);
    platform::Locked<Store> store_;
};

} // namespace vtr::testhooks
