// A process that starts the crash-reporting client, leaves a trail and then crashes the way its
// argument says: "segv", "bus", "ill", "fpe" (the signal raised), "abort", "throw" (an uncaught
// exception), "segv-threads" (two threads raise SIGSEGV at once) or "exit" (no crash).

#include "Platform/CrashReporting/CrashReportingClient.h"
#include "Platform/Foundation/Bundle.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    namespace crashreporting = platform::crashreporting;
    // The release comes from the program's own information.
    platform::Bundle::setEmbeddedInfoPlist(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.veltra.ferne</string>
<key>CFBundleShortVersionString</key><string>1.0</string>
<key>CFBundleVersion</key><string>7</string>
</dict></plist>)");
    auto& client = crashreporting::CrashReportingClient::shared();
    client.start([&](crashreporting::Options& options) {
        options.cacheDirectoryPath = argv[1];
        options.environment = "production-macos";
        options.enableUncaughtExceptionReporting = true;
    });
    client.configureScope([](crashreporting::Scope& scope) {
        scope.setTag("eu", "region");
        scope.setTag(std::string(4000, 't'), "long");
    });
    client.setUser(crashreporting::User{"user-1", {}});
    // More than the ring holds: the marker has the last hundred.
    for (int i = 0; i < 120; ++i)
        client.addBreadcrumb({.category = "filler", .message = "filler " + std::to_string(i)});
    client.addBreadcrumb(
        {.level = crashreporting::Level::warning, .category = "broker", .message = "handshake"});
    // Longer than a slot of the ring in each text: the marker has it shortened, cut between
    // characters.
    std::string accents;
    for (int i = 0; i < 2500; ++i)
        accents += "\xc3\xa9";
    client.addBreadcrumb({.type = std::string(5000, 'x'),
                          .category = std::string(5000, 'x'),
                          .message = accents,
                          .data = {{"dropped", true}}});
    // Texts the marker must write as valid UTF-8 and JSON.
    client.addBreadcrumb({.category = "broker",
                          .message = "bytes",
                          .data = {{"overlong", "\xc0\xaf"},
                                   {"surrogate", "\xed\xa0\x80"},
                                   {"overlong3", "\xe0\x80\x80"},
                                   {"overlong4", "\xf0\x80\x80\x80"},
                                   {"beyond", "\xf4\x90\x80\x80"},
                                   {"lead5", "\xf8\x88\x80\x80\x80"},
                                   {"broken", "\xe2\x28\xa1"},
                                   {"broken3", "\xe2\x82\x28"},
                                   {"valid", "\xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
                                   {"control", "\x1f\x7f"}}});
    // The last words are added right before the crash, with nothing flushed or waited for.
    client.addBreadcrumb({.level = crashreporting::Level::info,
                          .type = "debug",
                          .category = "broker",
                          .message = "last \"words\" \xff\n",
                          .data = {{"step", 2}, {"peer", "caf\xc3\xa9"}}});

    const std::string mode = argv[2];
    if (mode == "segv")
        std::raise(SIGSEGV);
    else if (mode == "bus")
        std::raise(SIGBUS);
    else if (mode == "ill")
        std::raise(SIGILL);
    else if (mode == "fpe")
        std::raise(SIGFPE);
    else if (mode == "abort")
        std::abort();
    else if (mode == "throw")
        throw std::runtime_error("no handler");
    else if (mode == "segv-threads") {
        std::atomic<int> ready{0};
        const auto crash = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            std::raise(SIGSEGV);
        };
        std::thread first(crash), second(crash);
        first.join();
        second.join();
    }
    return 0;
}
