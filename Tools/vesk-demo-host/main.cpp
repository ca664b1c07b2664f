// vesk-demo-host: a demo agent host. Connects to the broker, announces itself and answers requests
// until its session ends. Launched by the broker as the demo application's executable (with no
// arguments), so every option can also come from the environment.

#include "Tools/vesk-demo-host/DemoHost.h"

#include "Platform/XPC/RichError.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Goes to standard error even for --help, which differs from a mistake only in its exit status.
void usage() {
    std::fputs(
        "usage: vesk-demo-host [--service NAME] [--device-id ID] [--delay-ms N] [--log-file PATH] [--quiet]\n"
        "  --service NAME    service to connect to (VESK_DEMO_HOST_SERVICE; default "
        "com.veltra.ferne.agent-xpc)\n"
        "  --device-id ID    device id sent in the connect message (VESK_DEMO_HOST_DEVICE_ID; default a "
        "random UUID)\n"
        "  --delay-ms N      pause between streamed responses (VESK_DEMO_HOST_DELAY_MS; default 200, 0 for "
        "none)\n"
        "  --log-file PATH   narrate to PATH instead of standard error (VESK_DEMO_HOST_LOG)\n"
        "  --quiet           narrate nothing\n",
        stderr);
}

// A variable that is set but empty counts as unset, so VESK_DEMO_HOST_DELAY_MS= still gives 200.
std::string environment(const char* name, std::string fallback = {}) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Accepts a whole decimal number of zero or more and leaves out untouched on failure. "250"
// passes; "250ms", "-1" and a number beyond long long fail.
bool parseMilliseconds(const std::string& text, std::chrono::milliseconds& out) {
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // value must be reset first.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Empty text needs its own test: strtoll stops at its terminator, which would otherwise look
    // like a complete parse of 0.
    if (text.empty() || *end != '\0' || errno != 0 || value < 0)
        return false;
    out = std::chrono::milliseconds(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    vtr::demo::DemoHostOptions options;
    options.service = environment("VESK_DEMO_HOST_SERVICE", options.service);
    options.deviceID = environment("VESK_DEMO_HOST_DEVICE_ID");
    // Kept as text until the arguments are read, so a valid --delay-ms overrides a malformed
    // environment value.
    std::string delay = environment("VESK_DEMO_HOST_DELAY_MS", "200");
    std::string logFile = environment("VESK_DEMO_HOST_LOG");
    bool quiet = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch and ends in the usage text
        // with status 64.
        const bool hasValue = i + 1 < argc;
        if (arg == "--service" && hasValue) {
            options.service = argv[++i];
        } else if (arg == "--device-id" && hasValue) {
            options.deviceID = argv[++i];
        } else if (arg == "--delay-ms" && hasValue) {
            delay = argv[++i];
        } else if (arg == "--log-file" && hasValue) {
            logFile = argv[++i];
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            usage();
            return arg == "--help" ? 0 : 64;
        }
    }
    if (!parseMilliseconds(delay, options.updateDelay)) {
        std::fprintf(stderr, "vesk-demo-host: invalid delay \"%s\"\n", delay.c_str());
        return 64;
    }
    std::FILE* log = stderr;
    // Quiet wins over a log file, which is then not even opened.
    if (quiet) {
        log = nullptr;
    } else if (!logFile.empty()) {
        // Appends, so earlier runs stay in the file; the "e" closes the descriptor on exec.
        log = std::fopen(logFile.c_str(), "ae");
        if (!log) {
            std::fprintf(stderr, "vesk-demo-host: cannot open %s: %s\n", logFile.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    options.log = log;

    int status = 0;
    {
        // The inner scope destroys the host before the log is closed, as its destructor may still
        // narrate the end of the session.
        vtr::demo::DemoHost host(options);
        try {
            host.connect();
            host.waitUntilDisconnected();
        } catch (const platform::xpc::RichError& error) {
            // With --quiet the failure shows only in the exit status.
            if (log)
                std::fprintf(log, "[vesk-demo-host] cannot connect to %s: %s\n", options.service.c_str(),
                             error.description().c_str());
            status = 1;
        }
    }
    // Only a file opened above is closed; standard error is not ours to close.
    if (log && log != stderr)
        std::fclose(log);
    return status;
}
