// Holds a service's socket and starts the service when the first connection arrives, passing the
// socket the way the service manager does for socket activation (descriptor 3, LISTEN_FDS,
// LISTEN_PID, LISTEN_FDNAMES). When the service exits, the next connection starts it again.
// For tests and for machines without a user service manager.

#include "Platform/XPC/ServiceSocket.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Filled once by parse and then read by both the supervising loop and the forked child.
struct Options {
    std::string service;
    std::string socketPath;
    int startLimit = 5;
    std::chrono::seconds startLimitInterval{10};
    // Borrowed pointers into argv, ended by a null pointer because execv takes the array in that
    // form.
    std::vector<char*> program;
};

void usage() {
    std::fprintf(
        stderr,
        "usage: xpc-supervisor --service NAME [--socket PATH] [--start-limit N] -- PROGRAM [ARGS...]\n"
        "  Binds $XDG_RUNTIME_DIR/NAME (or PATH), starts PROGRAM on the first connection with the\n"
        "  socket as descriptor 3 (LISTEN_FDS=1, LISTEN_FDNAMES=NAME) and again after it exits.\n"
        "  More than N failed runs (default 5) within 10 seconds stop the supervisor.\n");
}

// Returns false for an unknown option, an option without its value, or a missing service or
// program. Everything after "--" goes to the program untouched, so its own flags are not read
// here.
bool parse(int argc, char** argv, Options& options) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // Advances i past the value it returns, so the loop does not read that value as an option.
        // Gives null when the option is the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--") {
            ++i;
            break;
        } else if (arg == "--service") {
            const char* v = value();
            if (v == nullptr)
                return false;
            options.service = v;
        } else if (arg == "--socket") {
            const char* v = value();
            if (v == nullptr)
                return false;
            options.socketPath = v;
        } else if (arg == "--start-limit") {
            const char* v = value();
            if (v == nullptr)
                return false;
            // Text that is not a number becomes 0, which the final check rejects along with
            // negative limits.
            options.startLimit = std::atoi(v);
        } else {
            return false;
        }
    }
    for (; i < argc; ++i)
        options.program.push_back(argv[i]);
    options.program.push_back(nullptr);
    // The closing null counts as one entry, so a size of 1 means no program was given.
    return !options.service.empty() && options.program.size() > 1 && options.startLimit > 0;
}

[[noreturn]] void runChild(const Options& options, int listenFd) {
    // The signal mask survives both fork and exec. Without this reset the program would start with
    // SIGTERM, SIGINT and SIGCHLD blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (listenFd != 3 && dup2(listenFd, 3) < 0)
        _exit(127);
    // dup2 leaves close-on-exec off on a new copy, but when the socket already is descriptor 3 no
    // copy is made and the flag has to be cleared here.
    fcntl(3, F_SETFD, 0); // the one descriptor that survives exec
    // Must be read after fork: exec keeps the process id, so this is the id the program sees as
    // its own.
    std::string pid = std::to_string(getpid());
    setenv("LISTEN_FDS", "1", 1);
    setenv("LISTEN_PID", pid.c_str(), 1);
    setenv("LISTEN_FDNAMES", options.service.c_str(), 1);
    // Does not search PATH, and returns only on failure.
    execv(options.program[0], options.program.data());
    std::fprintf(stderr, "xpc-supervisor: cannot run %s: %s\n", options.program[0], std::strerror(errno));
    // Leaves without running the exit handlers or flushing the stdio buffers inherited from the
    // parent. The parent counts 127 as a failed run.
    _exit(127);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        usage();
        return 2;
    }

    int listenFd = -1;
    try {
        if (options.socketPath.empty())
            options.socketPath = platform::xpc::serviceSocket::path(options.service);
        listenFd = platform::xpc::serviceSocket::bindListening(options.socketPath);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "xpc-supervisor: %s\n", error.what());
        return 1;
    }

    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGCHLD);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    // Blocked signals stay pending until read from signalFd, so they wake poll and no handler is
    // needed. This has to precede the first fork, or an early SIGCHLD would be discarded.
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    int signalFd = signalfd(-1, &handled, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("xpc-supervisor: signalfd");
        return 1;
    }

    std::printf("listening %s\n", options.socketPath.c_str());
    // Flushed at once so that a process reading this through a pipe learns that the socket is
    // bound.
    std::fflush(stdout);

    pid_t child = -1;
    bool stopping = false;
    int status = 0;
    std::deque<Clock::time_point> failures;
    // A stop request alone does not end the loop; a running child must be reaped first.
    while (!(stopping && child < 0)) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        // While the service runs it accepts on the socket itself; only signals matter then.
        nfds_t count = (child < 0 && !stopping) ? 2 : 1;
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("xpc-supervisor: poll");
            status = 1;
            break;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) != sizeof info)
                continue;
            if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
                stopping = true;
                if (child > 0)
                    kill(child, SIGTERM);
            }
            int waitStatus = 0;
            pid_t pid;
            // Runs after any signal, since waitpid with WNOHANG simply returns 0 while the child
            // lives. Reaping sets child to -1, which ends this loop and puts the socket back into
            // the next poll.
            while (child > 0 && (pid = waitpid(child, &waitStatus, WNOHANG)) == child) {
                child = -1;
                bool clean = WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
                if (!clean) {
                    auto now = Clock::now();
                    failures.push_back(now);
                    // Keeps only failures from the last interval. With a limit of 5, failures at
                    // 0, 2, 4, 6, 8 and 9 seconds leave six entries and stop the supervisor; if
                    // the sixth came at 11 seconds, the first would be dropped and five would
                    // remain.
                    while (!failures.empty() && now - failures.front() > options.startLimitInterval)
                        failures.pop_front();
                    std::fprintf(stderr, "xpc-supervisor: %s ended with %s %d\n", options.program[0],
                                 WIFEXITED(waitStatus) ? "status" : "signal",
                                 WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : WTERMSIG(waitStatus));
                    if (static_cast<int>(failures.size()) > options.startLimit) {
                        std::fprintf(stderr, "xpc-supervisor: start limit reached, giving up\n");
                        stopping = true;
                        status = 1;
                    }
                }
            }
        }
        // The connection is not accepted here, so it stays queued for the program to accept.
        // stopping is tested again because a signal handled in this same pass may have set it.
        if (count == 2 && (fds[1].revents & POLLIN) && child < 0 && !stopping) {
            child = fork();
            if (child == 0)
                runChild(options, listenFd);
            if (child < 0) {
                std::perror("xpc-supervisor: fork");
                status = 1;
                break;
            }
        }
    }
    close(listenFd);
    unlink(options.socketPath.c_str());
    return status;
}
