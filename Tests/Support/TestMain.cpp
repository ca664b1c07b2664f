// The main of every test program: GoogleTest with a watchdog that names a hung test.
//
// A test that runs past the bound (FERNE_TEST_WATCHDOG_SECONDS, default 120: well under CTest's
// time-out of the whole program) gets its full name printed, then the stack of every thread of the
// process, and the program exits with status 124. Without it a hang shows only as CTest's
// time-out of the whole suite, and --gtest_brief=1 hides which test was running.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <execinfo.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {

void writeText(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::atomic<bool> stackPrinted{false};

// Runs on the thread whose stack is asked for. The watchdog asks one thread at a time and waits
// for `stackPrinted`, so the stacks do not interleave.
void printOwnStack(int) {
    if (__sanitizer_print_stack_trace) {
        __sanitizer_print_stack_trace();
    } else {
        void* frames[64];
        int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    }
    stackPrinted.store(true);
}

void printEveryStack() {
    const int signal = SIGRTMIN + 1;
    struct sigaction action {};
    action.sa_handler = printOwnStack;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);

    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return;
    while (dirent* entry = ::readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0 || tid == self)
            continue;
        std::string header = "\n[ WATCHDOG ] thread " + std::to_string(tid) + ":\n";
        writeText(header.c_str());
        stackPrinted.store(false);
        if (::syscall(SYS_tgkill, ::getpid(), tid, signal) != 0)
            continue;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!stackPrinted.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!stackPrinted.load())
            writeText("  (no answer)\n");
    }
    ::closedir(tasks);
}

class Watchdog : public testing::EmptyTestEventListener {
public:
    explicit Watchdog(std::chrono::seconds bound) : bound_(bound), thread_([this] { watch(); }) {}
    ~Watchdog() override {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void OnTestStart(const testing::TestInfo& info) override {
        {
            std::lock_guard lock(mutex_);
            running_ = std::string(info.test_suite_name()) + "." + info.name();
            if (info.value_param())
                running_ += std::string(" [") + info.value_param() + "]";
            deadline_ = std::chrono::steady_clock::now() + bound_;
        }
        changed_.notify_all();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        {
            std::lock_guard lock(mutex_);
            deadline_.reset();
        }
        changed_.notify_all();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (!deadline_) {
                changed_.wait(lock);
                continue;
            }
            const auto deadline = *deadline_;
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && deadline_ == deadline) {
                const std::string message =
                    "\n[   HUNG   ] " + running_ + " still runs after " + std::to_string(bound_.count()) +
                    " s (FERNE_TEST_WATCHDOG_SECONDS); the stacks of its threads follow\n";
                writeText(message.c_str());
                printEveryStack();
                writeText(("\n[   HUNG   ] " + running_ + "\n").c_str());
                std::_Exit(124);
            }
        }
    }

    const std::chrono::seconds bound_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string running_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool done_ = false;
    std::thread thread_;
};

std::chrono::seconds watchdogBound() {
    if (const char* text = std::getenv("FERNE_TEST_WATCHDOG_SECONDS")) {
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && seconds > 0)
            return std::chrono::seconds(seconds);
        std::fprintf(stderr, "FERNE_TEST_WATCHDOG_SECONDS=%s is not a positive number of seconds\n", text);
        std::exit(2);
    }
    return std::chrono::seconds(120);
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The listeners list owns the watchdog and deletes it when the program ends.
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(watchdogBound()));
    return RUN_ALL_TESTS();
}
