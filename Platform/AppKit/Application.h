#pragma once

namespace platform::appkit {

/// The application's end: the will-terminate notification and who posts it.
class Application {
public:
    /// Posted on the default notification center just before the process ends on purpose.
    static constexpr const char* willTerminateNotification = "NSApplicationWillTerminateNotification";

    /// Posts the will-terminate notification on the calling thread (at most once per process) and
    /// returns when every observer has run.
    static void postWillTerminate();

    /// The shutdown path: posts will-terminate, then exits with `status`.
    [[noreturn]] static void terminate(int status);

    /// Makes SIGTERM post will-terminate and then end the process as SIGTERM does. Blocks SIGTERM in
    /// the calling thread and waits for it on a thread of its own, so call it from `main` before
    /// any other thread starts (threads inherit the mask; one that does not block SIGTERM would be
    /// killed by it directly). Later calls do nothing.
    static void installTerminationSignalHandler();
};

} // namespace platform::appkit
