/*
 * Records the set-up, counter and histogram calls made on a metric service, in the order they
 * reach the store. The service coroutines pack their arguments into a record, pass it to one
 * locked append and finish without awaiting anything. Readers get copies taken under the same
 * lock.
 */
#include "VTRLogging/Testing/RecordingStatscService.h"

#include <utility>

namespace vtr::testhooks {

std::vector<RecordedMetric> RecordingStatscService::calls() const {
    return store_.withLock([](const Store& store) { return store.calls; });
}

std::size_t RecordingStatscService::metricCount() const {
    return store_.withLock([](const Store& store) { return store.metricCount; });
}

// Empties the calls but not the running count: after one set-up, one counter and one histogram, a
// clear leaves no calls and a `metricCount()` of 2.
void RecordingStatscService::clear() {
    store_.withLock([](Store& store) { store.calls.clear(); });
}

void RecordingStatscService::append(RecordedMetric call) {
    store_.withLock([&](Store& store) {
        // Tested before the push below, which moves `call` and its requirement away.
        if (call.requirement != "setUp")
            ++store.metricCount;
        store.calls.push_back(std::move(call));
    });
}

platform::Awaitable<void> RecordingStatscService::setUp(Statsc::TagDictionary globalTags) {
    append({.requirement = "setUp", .tags = std::move(globalTags)});
    co_return;
}

platform::Awaitable<void>
RecordingStatscService::count(Statsc::Namespace nameSpace, std::string metric, Statsc::TagDictionary tags,
                              std::int64_t count, std::optional<LogUserIdentity> userIdentityOverride,
                              std::optional<Statsc::TagDictionary> additionalGlobalTags, std::string file,
                              std::uint64_t line, std::string function) {
    // Filled by position, so the order must follow the fields of `RecordedMetric`. The cast is
    // required because braces reject the narrowing from integer to double; counts beyond 2^53 may
    // be rounded.
    append({"count", std::move(nameSpace.rawValue), std::move(metric), std::move(tags),
            static_cast<double>(count), std::move(userIdentityOverride), std::move(additionalGlobalTags),
            SourceLocation{std::move(file), line, std::move(function)}});
    co_return;
}

platform::Awaitable<void>
RecordingStatscService::hist(Statsc::Namespace nameSpace, std::string metric, Statsc::TagDictionary tags,
                             double value, std::optional<LogUserIdentity> userIdentityOverride,
                             std::optional<Statsc::TagDictionary> additionalGlobalTags, std::string file,
                             std::uint64_t line, std::string function) {
    append({"hist", std::move(nameSpace.rawValue), std::move(metric), std::move(tags), value,
            std::move(userIdentityOverride), std::move(additionalGlobalTags),
            SourceLocation{std::move(file), line, std::move(function)}});
    co_return;
}

} // namespace vtr::testhooks
