#pragma once

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

/// A child running `executable 60` (a copy of sleep(1), say), killed and reaped at scope exit.
class RunningProcess {
public:
    explicit RunningProcess(const std::filesystem::path& executable) {
        std::string path = executable.string();
        char seconds[] = "60";
        char* argv[] = {path.data(), seconds, nullptr};
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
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
