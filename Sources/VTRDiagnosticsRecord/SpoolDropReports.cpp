/*
 * Turns a spool's drop counts into rate-limited warnings. The observer passes the counts to a
 * serial queue shared by the reporters, where each reporter compares the latest totals with those
 * it last reported, then logs the change at once or leaves it to a timer. Because the counts and
 * the waiting flag are touched on that queue alone, they need no lock.
 */
#include "VTRDiagnosticsRecord/SpoolDropReports.h"

#include "Platform/Concurrency/SerialQueue.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace vtr {

namespace {

using platform::remotelog::SpoolClient;

constexpr auto minimumReportInterval = std::chrono::minutes(1);

platform::SerialQueue& reportQueue() {
    // Never destroyed: spools, and the observers they call, live until the process ends.
    static auto* queue = new platform::SerialQueue("spool-drop-reports");
    return *queue;
}

/// One spool's reports; touched only on the report queue.
class DropReporter : public std::enable_shared_from_this<DropReporter> {
public:
    DropReporter(std::string spool, Log log)
        : spool_(std::move(spool)), log_(std::move(log)), timer_(reportQueue().executor()) {}

    void observed(SpoolClient::DropCounts counts) {
        latest_ = counts;
        reportIfDue();
    }

private:
    void reportIfDue() {
        // While a timer is pending, new counts merely overwrite `latest_`, and the timer's report
        // picks them up.
        if (latest_ == reported_ || waiting_)
            return;
        const auto now = std::chrono::steady_clock::now();
        // For example, after a report at 0 s, a change at 20 s arms the timer for 60 s; another at
        // 50 s arms nothing, and one record leaves at 60 s with the newest totals.
        if (lastReport_ && now < *lastReport_ + minimumReportInterval) {
            waiting_ = true;
            timer_.expires_at(*lastReport_ + minimumReportInterval);
            // Holding `self` keeps the reporter alive until the handler runs, even if its observer
            // has been replaced by then.
            timer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
                self->waiting_ = false;
                self->reportIfDue();
            });
            return;
        }
        // Stored before logging, so that drops caused by this very record count as a new change.
        reported_ = latest_;
        lastReport_ = now;
        log_.warn(
            "Diagnostics records dropped",
            {.attributes = Attributes{{"spool", spool_},
                                      {"dropped_lines", static_cast<std::int64_t>(latest_.lines)},
                                      {"dropped_batches", static_cast<std::int64_t>(latest_.batches)}}});
    }

    const std::string spool_;
    const Log log_;
    boost::asio::steady_timer timer_;
    SpoolClient::DropCounts latest_;
    SpoolClient::DropCounts reported_;
    std::optional<std::chrono::steady_clock::time_point> lastReport_;
    bool waiting_ = false;
};

} // namespace

void reportSpoolDrops(SpoolClient& spool, Log log) {
    auto reporter = std::make_shared<DropReporter>(spool.name(), std::move(log));
    spool.setDropObserver([reporter](SpoolClient::DropCounts counts) {
        reportQueue().dispatch([reporter, counts] { reporter->observed(counts); });
    });
}

} // namespace vtr
