/*
 * Lets a gtest process start helper programs as children, talk to them over pipes and wait, within
 * a time limit, for state that another thread changes. The fixture points XDG_RUNTIME_DIR at a
 * fresh directory before the test body runs, and children started after that inherit it through
 * the environment. A test then exchanges lines with a child or closes its input, and collects its
 * exit status by waiting for it. A value in a Recorder is reached through callbacks that run under
 * its mutex.
 */
#pragma once

#include "Tests/Support/Patience.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace xpctest {

using testsupport::kPatience;

/// State shared between the service's queue and the test thread, with waiting.
template <typename T>
class Recorder {
public:
    template <typename F>
    auto update(F&& body) {
        std::lock_guard guard(mutex_);
        // Locals are destroyed in reverse order, so this notifies after body has run, even when it
        // throws, and before guard unlocks.
        struct Notify {
            std::condition_variable& changed;
            ~Notify() { changed.notify_all(); }
        } notify{changed_};
        return body(value_);
    }

    template <typename F>
    auto read(F&& body) {
        std::lock_guard guard(mutex_);
        return body(value_);
    }

    template <typename F>
    void waitUntil(F&& predicate) {
        // The predicate runs with the mutex held, so it must not call update or read on the same
        // Recorder: the mutex is not recursive.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kPatience, [&] { return predicate(value_); }))
            throw std::runtime_error("gave up waiting");
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    T value_{};
};

/// A child process (the test peer, the supervisor), with its stdin and stdout on pipes.
class Peer {
public:
    pid_t pid = -1;

    /// Runs `argv` (an absolute program path first) as `asUser`.
    Peer(const std::vector<std::string>& argv, uid_t asUser) { run(argv, asUser); }
    Peer(Peer&& other) noexcept
        : pid(std::exchange(other.pid, -1)), in_(std::exchange(other.in_, nullptr)),
          out_(std::exchange(other.out_, nullptr)) {}
    Peer& operator=(Peer&&) = delete;
    ~Peer() {
        // The test matters: kill with pid -1 would signal every process this user may signal. A
        // Peer that was moved from or already waited for has pid -1.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            wait();
        }
        closeInput();
        if (out_)
            std::fclose(out_);
    }

    /// Writes one line to the peer and reads one line back.
    std::string exchange(const std::string& line) {
        std::fprintf(in_, "%s\n", line.c_str());
        std::fflush(in_);
        return readLine();
    }

    std::string readLine() {
        char buffer[256] = {};
        if (!std::fgets(buffer, sizeof buffer, out_))
            return "<eof>";
        std::string reply = buffer;
        while (!reply.empty() && reply.back() == '\n')
            reply.pop_back();
        return reply;
    }

    void closeInput() {
        if (in_) {
            std::fclose(in_);
            in_ = nullptr;
        }
    }

    /// Exit status, or 128 + signal.
    int wait() {
        // A child that reads stdin to its end needs this end of input to exit; with the pipe open,
        // waitpid could block for good.
        closeInput();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // The system may reuse a reaped pid, so the destructor must not signal it.
        pid = -1;
        if (out_) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, out_))
                std::printf("[peer] %s", buffer);
        }
        // A child killed by SIGKILL (9) gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    void run(const std::vector<std::string>& args, uid_t asUser) {
        // Built before fork, because growing a vector allocates and the child must not. The
        // pointers borrow from args.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int toChild[2], fromChild[2];
        // The copies dup2 makes do not carry the close-on-exec flag, so descriptors 0 and 1
        // survive exec while the original pipe ends close. Otherwise the child would hold a write
        // end of its own stdin and never see end of input.
        if (::pipe2(toChild, O_CLOEXEC) < 0 || ::pipe2(fromChild, O_CLOEXEC) < 0)
            throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls until exec.
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            if (asUser != ::geteuid()) {
                gid_t group = asUser;
                // Groups go first: once the user ID is dropped, the process may no longer change
                // them.
                if (::setgroups(0, nullptr) < 0 || ::setresgid(group, group, group) < 0 ||
                    ::setresuid(asUser, asUser, asUser) < 0)
                    ::_exit(126);
            }
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = ::fdopen(toChild[1], "w");
        out_ = ::fdopen(fromChild[0], "r");
    }

    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
};

/// Gives each test its own XDG_RUNTIME_DIR (0700, removed afterwards).
class RuntimeDirectoryTest : public ::testing::Test {
protected:
    std::string runtimeDirectory;

    void SetUp() override {
        char pattern[] = "/tmp/xpc-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtimeDirectory = pattern;
        ::setenv("XDG_RUNTIME_DIR", runtimeDirectory.c_str(), 1);
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDirectory, ignored);
    }

    Peer startPeer(const std::vector<std::string>& args, uid_t asUser = ::geteuid()) {
        std::vector<std::string> argv{XPC_TEST_PEER};
        argv.insert(argv.end(), args.begin(), args.end());
        return Peer(argv, asUser);
    }
    int runPeer(const std::vector<std::string>& args) { return startPeer(args).wait(); }
};

} // namespace xpctest
