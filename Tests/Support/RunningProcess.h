#pragma once

#include <csignal>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

/// A child running `executable 60` (a copy of sleep(1), say), killed and reaped at scope exit.
class RunningProcess {
public:
    /// With `user` (root only), the child runs as that user and the group of the same number.
    explicit RunningProcess(const std::filesystem::path& executable,
                            std::optional<uid_t> user = std::nullopt) {
        std::string path = executable.string();
        char seconds[] = "60";
        char* argv[] = {path.data(), seconds, nullptr};
        if (!user) {
            if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
                pid_ = -1;
            }
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::setgid(*user) == 0 && ::setuid(*user) == 0) {
                ::execv(path.c_str(), argv);
            }
            ::_exit(127);
        }
    }
    ~RunningProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

} // namespace testsupport
