// A process that starts the crash-reporting client, leaves a trail and then crashes the way its
// argument says: "segv" (a fault), "abort", "throw" (an uncaught exception) or "exit" (no crash).

#include "Platform/CrashReporting/CrashReportingClient.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    namespace crashreporting = platform::crashreporting;
    auto& client = crashreporting::CrashReportingClient::shared();
    client.start([&](crashreporting::Options& options) {
        options.cacheDirectoryPath = argv[1];
        options.environment = "production-macos";
        options.releaseName = "com.veltra.ferne@1.0+7";
        options.enableUncaughtExceptionReporting = true;
    });
    client.configureScope([](crashreporting::Scope& scope) { scope.setTag("eu", "region"); });
    client.setUser(crashreporting::User{"user-1", {}});
    client.addBreadcrumb(
        {.level = crashreporting::Level::warning, .category = "broker", .message = "handshake"});
    // Longer than a slot of the ring: the marker has it shortened.
    client.addBreadcrumb(
        {.category = "broker", .message = std::string(5000, 'x'), .data = {{"dropped", true}}});
    // The last words are added right before the crash, with nothing flushed or waited for.
    client.addBreadcrumb({.level = crashreporting::Level::info,
                          .type = "debug",
                          .category = "broker",
                          .message = "last \"words\" \xff\n",
                          .data = {{"step", 2}, {"peer", "caf\xc3\xa9"}}});

    const std::string mode = argv[2];
    if (mode == "segv")
        std::raise(SIGSEGV);
    else if (mode == "abort")
        std::abort();
    else if (mode == "throw")
        throw std::runtime_error("no handler");
    return 0;
}
