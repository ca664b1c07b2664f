/*
 * Turns a completion callback into an awaitable result. `open` shares one `Outcome` between the
 * service's completion and its own waiting coroutine, and whichever of `finish` and `park` comes
 * second resumes the coroutine.
 */
#include "AppKitToolbelt/URLOpening.h"

#include "Platform/Concurrency/Suspension.h"

#include <mutex>

namespace vtr {
namespace {

class OpeningNothing final : public URLOpeningService {
public:
    void open(const platform::URL&, const platform::appkit::OpenConfiguration&,
              Completion completion) override {
        // Completes before `open` returns, so the waiting side finds the result already set.
        completion(std::nullopt, nullptr);
    }
};

// One completion bridged to the waiting coroutine: it may run before the coroutine parks (then the
// park wakes it at once) or after, on any thread.
struct Outcome {
    std::mutex mutex;
    std::optional<bool> opened;
    std::optional<platform::Resumption> waiting;

    void finish(bool value) {
        std::optional<platform::Resumption> wake;
        {
            std::lock_guard lock(mutex);
            // A repeated completion ends here: the first result stands and the coroutine is not
            // resumed twice.
            if (opened) {
                return;
            }
            opened = value;
            wake = std::exchange(waiting, std::nullopt);
        }
        // Resuming waits until the lock is released, because the coroutine may continue right here
        // and locks the same mutex to read the result.
        if (wake) {
            wake->resume();
        }
    }
    void park(const platform::Resumption& resumption) {
        {
            std::lock_guard lock(mutex);
            if (!opened) {
                waiting = resumption;
                return;
            }
        }
        resumption.resume();
    }
};

} // namespace

URLOpeningService& defaultURLOpeningService() {
    static OpeningNothing service;
    return service;
}

platform::Awaitable<bool> open(const platform::URL& url, URLOpeningService& service) {
    // Shared ownership lets the service keep its completion even after the coroutine has ended.
    auto outcome = std::make_shared<Outcome>();
    service.open(url, platform::appkit::OpenConfiguration{},
                 [outcome](std::optional<platform::appkit::RunningApplication> application,
                           std::shared_ptr<const platform::Error> error) {
                     outcome->finish(application.has_value() && error == nullptr);
                 });
    auto park = [outcome](const platform::Resumption& resumption) { outcome->park(resumption); };
    co_await platform::suspend(std::move(park), nullptr);
    // `finish` and `park` resume only once `opened` is set, so it holds a value here.
    std::lock_guard lock(outcome->mutex);
    co_return *outcome->opened;
}

} // namespace vtr
