/*
 * Keeps one thread's identity in a process-wide atomic, and ends the program when the check runs
 * on another thread.
 */
#include "Platform/UI/Application/MainThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform::ui {

namespace {
std::atomic<std::thread::id> mainThread{};
}

void bindMainThread() {
    mainThread.store(std::this_thread::get_id());
}

void preconditionMainThread(std::source_location where) {
    const auto current = std::this_thread::get_id();
    auto expected = std::thread::id();
    // The exchange succeeds only while no thread is bound; otherwise it loads the bound id into
    // expected, which lets that thread's later calls pass.
    if (mainThread.compare_exchange_strong(expected, current) || expected == current) {
        return;
    }
    std::fprintf(stderr, "UI object used off the main thread in %s (%s:%u)\n", where.function_name(),
                 where.file_name(), static_cast<unsigned>(where.line()));
    std::abort();
}

} // namespace platform::ui
