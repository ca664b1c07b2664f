#pragma once

namespace platform::appkit {

/// The application's end: the will-terminate notification. An executable's shutdown path (its
/// stop-signal handling among it) calls `postWillTerminate` or `terminate`.
class Application {
public:
    /// Posted on the default notification center just before the process ends on purpose.
    static constexpr const char* willTerminateNotification = "NSApplicationWillTerminateNotification";
    /// Posted by the application object when it becomes active, and just before it stops being so.
    static constexpr const char* didBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";
    static constexpr const char* willResignActiveNotification = "NSApplicationWillResignActiveNotification";

    /// Posts the will-terminate notification on the calling thread (at most once per process) and
    /// returns when every observer has run.
    static void postWillTerminate();

    /// The shutdown path: posts will-terminate, then exits with `status`.
    [[noreturn]] static void terminate(int status);
};

} // namespace platform::appkit
