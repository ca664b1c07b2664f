/*
 * Posts the termination notice once per process, then flushes streams and exits.
 */
#include "Platform/AppKit/Application.h"

#include "Platform/Foundation/NotificationCenter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform::appkit {

void Application::postWillTerminate() {
    static std::atomic<bool> posted{false};
    // exchange returns the earlier value, so among racing callers one posts.
    if (posted.exchange(true))
        return;
    NotificationCenter::defaultCenter().post(willTerminateNotification);
}

void Application::terminate(int status) {
    postWillTerminate();
    std::fflush(nullptr);
    std::exit(status);
}

} // namespace platform::appkit
