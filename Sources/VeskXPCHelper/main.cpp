// The broker's entry routine: started on demand by the service manager for the service
// "com.veltra.ferne.agent-xpc".

#include "VeskXPCHelper/DiagnosticsSetUp.h"
#include "VeskXPCHelper/EmbeddedInfoPlist.h"
#include "VeskXPCHelper/HelperLogs.h"
#include "VeskXPCHelper/VeskXPCHelper.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Error.h"

#include <cstdio>
#include <exception>
#include <string>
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

} // namespace

int main() {
    platform::Bundle::setEmbeddedInfoPlist(vtr::embeddedInfoPlist());
    vtr::helperOSLogger().log("XPCService main called");

    vtr::VeskXPCHelper::Environment environment;
    environment.setUpDiagnostics = vtr::setUpBrokerDiagnostics;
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
        std::fflush(nullptr);
        _exit(1);
    }

    vtr::helperOSLogger().log("XPCService setup completed");
    // All later work happens in callbacks on the broker's queue; the main thread only waits.
    for (;;)
        ::pause();
}
