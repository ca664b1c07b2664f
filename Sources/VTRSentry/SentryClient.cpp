/*
 * Appends events to one process-wide spool behind an atomic flag that `start` sets and nothing
 * here clears.
 */
#include "VTRSentry/SentryClient.h"

#include "Platform/RemoteLog/SpoolClient.h"

#include <atomic>

namespace vtr {

namespace {
std::atomic<bool> started{false};
}

SentryClient& SentryClient::shared() {
    static SentryClient client;
    return client;
}

bool SentryClient::start() {
    // `exchange` hands back the old value, so of several racing callers exactly one gets true.
    return !started.exchange(true);
}

bool SentryClient::isStarted() const {
    return started.load();
}

void SentryClient::capture(const platform::coding::Value& event) {
    static platform::remotelog::SpoolClient spool(spoolName);
    if (isStarted())
        spool.append(event);
}

} // namespace vtr
