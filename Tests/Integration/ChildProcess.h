/*
 * Starts an executable with its standard input on /dev/null and its output on two pipes, collects
 * what it writes and reports how it ended. The constructor spawns the child and keeps the read
 * ends of the pipes. wait drains both pipes under one deadline and then reaps the child, while
 * terminate first sends SIGTERM and leaves the rest to wait. The stored process id links the
 * steps: it is positive while a child is still to be reaped and -1 afterwards.
 */
#pragma once

// Runs executables of the build as separate processes for black-box tests.

#include "Tests/Support/Patience.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace integration {

struct Outcome {
    int exitStatus = -1; ///< -1 when killed by a signal
    std::string out;
    std::string err;
};

/// A started process with its standard output and error on pipes; killed at scope exit.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int out[2], err[2];
        // The flag keeps the pipe ends out of executed programs. The copies that dup2 makes on 1
        // and 2 do not inherit it, so the child keeps just those.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The first argument is used as a path, without a search in PATH.
        int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        // The parent must drop its write ends: while one stays open, read never reports end of
        // file and wait runs to its limit.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0]);
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    /// Asks the process to stop (SIGTERM), waits for it, and kills it if it does not.
    Outcome terminate(std::chrono::seconds limit = std::chrono::seconds(10)) {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
        return wait(limit);
    }

    /// Reads both pipes until the process closes them, then reaps it. Kills it after `limit`.
    Outcome wait(std::chrono::seconds limit = testsupport::kPatience) {
        Outcome outcome;
        auto deadline = std::chrono::steady_clock::now() + limit;
        bool outOpen = true, errOpen = true;
        while (outOpen || errOpen) {
            // Computed anew in each round, so a child that keeps writing cannot stretch the limit.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::kill(pid_, SIGKILL);
                break;
            }
            // poll skips an entry whose descriptor is negative and leaves its revents 0, so a
            // finished pipe drops out.
            pollfd fds[2] = {{outOpen ? out_ : -1, POLLIN, 0}, {errOpen ? err_ : -1, POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(left.count())) < 0)
                continue;
            char buffer[4096];
            for (int i = 0; i < 2; ++i) {
                // A pipe whose writer is gone may report POLLHUP alone; the read then returns 0,
                // which marks it closed.
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                auto n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                    (i == 0 ? outOpen : errOpen) = false;
                else
                    (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Tells the destructor that the child is reaped, since the system may give its id to
        // another process.
        pid_ = -1;
        outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

inline Outcome run(const std::vector<std::string>& argv,
                   std::chrono::seconds limit = testsupport::kPatience) {
    return ChildProcess(argv).wait(limit);
}

} // namespace integration
