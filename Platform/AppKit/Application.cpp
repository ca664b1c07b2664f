#include "Platform/AppKit/Application.h"

#include "Platform/Foundation/NotificationCenter.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace platform::appkit {

void Application::postWillTerminate() {
    static std::atomic<bool> posted{false};
    if (posted.exchange(true))
        return;
    NotificationCenter::defaultCenter().post(willTerminateNotification);
}

void Application::terminate(int status) {
    postWillTerminate();
    std::fflush(nullptr);
    std::exit(status);
}

void Application::installTerminationSignalHandler() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
    std::thread([terminate] {
        int signal = 0;
        while (sigwait(&terminate, &signal) != 0) {
        }
        postWillTerminate();
        std::fflush(nullptr);
        // End as SIGTERM ends a process, so that whoever waits sees the signal.
        std::signal(SIGTERM, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &terminate, nullptr);
        std::raise(SIGTERM);
        std::_Exit(128 + SIGTERM);
    }).detach();
}

} // namespace platform::appkit
