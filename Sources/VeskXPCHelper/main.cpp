// The broker's entry routine: started on demand by the service manager for the service
// "com.veltra.ferne.agent-xpc".

#include "VeskXPCHelper/DiagnosticsSetUp.h"
#include "VeskXPCHelper/EmbeddedInfoPlist.h"
#include "VeskXPCHelper/HelperLogs.h"
#include "VeskXPCHelper/VeskXPCHelper.h"

#include "Platform/AppKit/Application.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Error.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const platform::Error& error) {
        return error.description();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

// Kept for the life of the process.
std::shared_ptr<vtr::VeskXPCHelper> broker;

// The signals of an orderly stop (the service manager's SIGTERM, an interrupt) are written here by
// their handler and read by the main thread, which then exits outside the signal context.
int stopSignals[2] = {-1, -1};

void stopSignalHandler(int signal) {
    const auto number = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto written = ::write(stopSignals[1], &number, 1);
}

void handleStopSignals() {
    if (::pipe2(stopSignals, O_CLOEXEC) != 0)
        return; // the signals keep their default action
    struct sigaction action {};
    action.sa_handler = stopSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

/// Tells the process's observers it will terminate (temporary files go), writes out the diagnostics
/// records still pending, then ends as the signal's default action would, so that the service
/// manager sees the usual status.
[[noreturn]] void stopAfter(unsigned char signal) {
    platform::appkit::Application::postWillTerminate();
    vtr::flushBrokerDiagnostics();
    std::fflush(nullptr);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    _exit(128 + signal);
}

/// Lets go of the memory that start-up used and the relay does not: what the allocator holds free,
/// and this process's own pages of the code and read-only data it mapped from files (the broker's
/// executable is mapped by no other process; start-up runs code of many libraries once). The pages
/// are only unmapped: those the relay runs come back on first use, at the cost of a fault each.
/// Mappings holding copied-on-write pages (relocated data) are left alone, which keeps them out of
/// swap.
void releaseStartUpMemory() {
    ::malloc_trim(0);
    std::ifstream smaps("/proc/self/smaps");
    std::uintptr_t begin = 0, end = 0;
    bool fileBacked = false;
    auto release = [&](bool copied) {
        if (fileBacked && !copied && end > begin)
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_PAGEOUT); // best effort
    };
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long first = 0, last = 0;
        char permissions[5] = {};
        int path = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %4s %*s %*s %*s %n", &first, &last, permissions, &path) ==
                3 &&
            line.find('-') < line.find(' ')) {
            begin = first;
            end = last;
            fileBacked = path > 0 && static_cast<std::size_t>(path) < line.size() && line[path] == '/' &&
                         permissions[1] != 'w';
        } else if (line.rfind("Anonymous:", 0) == 0) {
            release(std::atol(line.c_str() + 10) != 0);
            fileBacked = false;
        }
    }
}

/// Runs the main queue on the main thread (the application-state observer lives there) until a
/// stop signal, which a thread of its own waits for and hands to the main queue.
[[noreturn]] void runUntilStopSignal() {
    if (stopSignals[0] >= 0)
        std::thread([] {
            unsigned char signal = 0;
            while (::read(stopSignals[0], &signal, 1) != 1) {
            }
            platform::MainQueue::shared().dispatch([signal] { stopAfter(signal); });
        }).detach();
    platform::MainQueue::shared().run();
    for (;;)
        ::pause();
}

} // namespace

int main() {
    platform::Bundle::setEmbeddedInfoPlist(vtr::embeddedInfoPlist());
    vtr::helperOSLogger().log("XPCService main called");
    handleStopSignals();

    vtr::VeskXPCHelper::Environment environment;
    environment.setUpDiagnostics = vtr::setUpBrokerDiagnostics;
    environment.exitProcess = [](int status) {
        vtr::flushBrokerDiagnostics();
        std::fflush(nullptr);
        _exit(status);
    };
    broker = vtr::VeskXPCHelper::make("com.veltra.ferne.agent-xpc", std::move(environment));

    std::exception_ptr failure;
    broker->queue().sync([&] {
        try {
            broker->start();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) {
        std::string line = "VeskXPCService failed to start: " + describe(failure) + "\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
        vtr::flushBrokerDiagnostics();
        std::fflush(nullptr);
        _exit(1);
    }

    vtr::helperOSLogger().log("XPCService setup completed");
    releaseStartUpMemory();
    // All later work happens in callbacks on the broker's queue and on the main queue.
    runUntilStopSignal();
}
