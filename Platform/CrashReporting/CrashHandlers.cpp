// The crash handlers: everything they touch is rendered beforehand into fixed static buffers, and
// they call only async-signal-safe functions (open, write, close, clock_gettime, sigaction, raise).

#include "Platform/CrashReporting/CrashReportingClient.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <typeinfo>
#include <unistd.h>

namespace platform::crashreporting {

namespace {

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t slotSize = 2048;
constexpr std::size_t contextSize = 16384;

/// One breadcrumb's text. `sequence` is odd while the worker rewrites the slot, so that a handler
/// skips a half-written one.
struct Slot {
    std::atomic<std::uint32_t> sequence{0};
    std::uint32_t length = 0;
    char text[slotSize];
};

Slot slots[CrashReportingClient::maximumBreadcrumbs];
std::atomic<std::uint64_t> breadcrumbCount{0}; // ever recorded; the next slot is this modulo the size

/// Two context buffers: the worker fills the one not published, then publishes it.
char contexts[2][contextSize];
std::size_t contextLengths[2];
std::atomic<int> publishedContext{-1};

char markerPath[4096];
std::atomic<bool> installed{false};
std::atomic<bool> markerWritten{false};
struct sigaction previousActions[std::size(crashSignals)];
std::terminate_handler previousTerminate = nullptr;
timespec startTime{};
alignas(16) char alternateStack[64 * 1024];

void writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const auto count = ::write(fd, text, length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        text += count;
        length -= static_cast<std::size_t>(count);
    }
}

void writeText(int fd, const char* text) {
    writeAll(fd, text, std::strlen(text));
}

void writeNumber(int fd, std::uint64_t value) {
    char digits[24];
    std::size_t position = sizeof digits;
    do {
        digits[--position] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    writeAll(fd, digits + position, sizeof digits - position);
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    }
    return "signal";
}

const char* signalDescription(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "Segmentation fault";
    case SIGBUS:
        return "Bus error";
    case SIGILL:
        return "Illegal instruction";
    case SIGFPE:
        return "Floating-point exception";
    case SIGABRT:
        return "Abort";
    }
    return "Fatal signal";
}

/// Writes the marker once: {"exception": {"type": ..., "value": ...}, "timestamp": <seconds>,
/// "startup": <bool>, <context members>, "breadcrumbs": [...]}. `type` and `value` are JSON
/// string literals, quotes included.
void writeMarker(const char* typeLiteral, const char* valueLiteral) {
    if (markerWritten.exchange(true))
        return;
    const int fd = ::open(markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    timespec now{}, running{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::clock_gettime(CLOCK_MONOTONIC, &running);
    const bool startup = running.tv_sec - startTime.tv_sec < 2;
    writeText(fd, "{\"exception\":{\"type\":");
    writeText(fd, typeLiteral);
    writeText(fd, ",\"value\":");
    writeText(fd, valueLiteral);
    writeText(fd, "},\"timestamp\":");
    writeNumber(fd, static_cast<std::uint64_t>(now.tv_sec));
    writeText(fd, startup ? ",\"startup\":true" : ",\"startup\":false");
    if (const int context = publishedContext.load(std::memory_order_acquire);
        context >= 0 && contextLengths[context]) {
        writeText(fd, ",");
        writeAll(fd, contexts[context], contextLengths[context]);
    }
    writeText(fd, ",\"breadcrumbs\":[");
    const auto count = breadcrumbCount.load(std::memory_order_acquire);
    const auto first = count > std::size(slots) ? count - std::size(slots) : 0;
    bool separator = false;
    for (auto index = first; index < count; ++index) {
        auto& slot = slots[index % std::size(slots)];
        const auto before = slot.sequence.load(std::memory_order_acquire);
        if (before % 2 != 0 || slot.length == 0)
            continue;
        if (separator)
            writeText(fd, ",");
        writeAll(fd, slot.text, slot.length);
        separator = true;
    }
    writeText(fd, "]}\n");
    ::close(fd);
}

void handleSignal(int signal) {
    char type[32] = "\"";
    std::strcat(type, signalName(signal));
    std::strcat(type, "\"");
    char value[64] = "\"";
    std::strcat(value, signalDescription(signal));
    std::strcat(value, "\"");
    writeMarker(type, value);
    // The previous handler (or the default action) takes the signal from here.
    for (std::size_t i = 0; i < std::size(crashSignals); ++i)
        if (crashSignals[i] == signal)
            ::sigaction(signal, &previousActions[i], nullptr);
    ::raise(signal);
}

/// A JSON string literal of `text` in `out` (at most `size` bytes with the terminator).
void jsonLiteral(const char* text, char* out, std::size_t size) {
    std::size_t length = 0;
    out[length++] = '"';
    for (; *text && length + 8 < size; ++text) {
        const auto c = static_cast<unsigned char>(*text);
        if (c == '"' || c == '\\') {
            out[length++] = '\\';
            out[length++] = static_cast<char>(c);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out[length++] = '\\';
            out[length++] = 'u';
            out[length++] = '0';
            out[length++] = '0';
            out[length++] = hex[c >> 4];
            out[length++] = hex[c & 15];
        } else {
            out[length++] = static_cast<char>(c);
        }
    }
    out[length++] = '"';
    out[length] = '\0';
}

[[noreturn]] void handleTerminate() {
    static char type[512], value[2048];
    jsonLiteral("std::terminate", type, sizeof type);
    jsonLiteral("terminate called without an active exception", value, sizeof value);
    if (const auto* thrown = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(thrown->name(), nullptr, nullptr, &status);
        jsonLiteral(status == 0 && demangled ? demangled : thrown->name(), type, sizeof type);
        std::free(demangled);
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const std::exception& error) {
            jsonLiteral(error.what(), value, sizeof value);
        } catch (...) {
            jsonLiteral("", value, sizeof value);
        }
    }
    writeMarker(type, value);
    if (previousTerminate)
        previousTerminate();
    std::abort();
}

} // namespace

bool installCrashHandlers(const std::string& path, bool handleTerminate) {
    if (path.size() + 1 > sizeof markerPath || installed.exchange(true))
        return false;
    std::memcpy(markerPath, path.c_str(), path.size() + 1);
    markerWritten = false;
    ::clock_gettime(CLOCK_MONOTONIC, &startTime);
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr); // a stack overflow on this thread still gets a handler
    struct sigaction action {};
    action.sa_handler = handleSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(crashSignals); ++i)
        ::sigaction(crashSignals[i], &action, &previousActions[i]);
    if (handleTerminate)
        previousTerminate = std::set_terminate(crashreporting::handleTerminate);
    return true;
}

void removeCrashHandlers() {
    if (!installed.exchange(false))
        return;
    for (std::size_t i = 0; i < std::size(crashSignals); ++i)
        ::sigaction(crashSignals[i], &previousActions[i], nullptr);
    if (previousTerminate) {
        std::set_terminate(previousTerminate);
        previousTerminate = nullptr;
    }
}

void publishCrashContext(const std::string& contextMembers) {
    const int next = publishedContext.load() == 0 ? 1 : 0;
    if (contextMembers.size() > contextSize)
        return; // the marker keeps the context published before
    std::memcpy(contexts[next], contextMembers.data(), contextMembers.size());
    contextLengths[next] = contextMembers.size();
    publishedContext.store(next, std::memory_order_release);
}

void recordCrashBreadcrumb(const std::string& breadcrumbJSON) {
    if (breadcrumbJSON.size() > slotSize)
        return;
    const auto index = breadcrumbCount.load(std::memory_order_relaxed);
    auto& slot = slots[index % std::size(slots)];
    slot.sequence.fetch_add(1, std::memory_order_acq_rel);
    std::memcpy(slot.text, breadcrumbJSON.data(), breadcrumbJSON.size());
    slot.length = static_cast<std::uint32_t>(breadcrumbJSON.size());
    slot.sequence.fetch_add(1, std::memory_order_release);
    breadcrumbCount.store(index + 1, std::memory_order_release);
}

void clearCrashBreadcrumbs() {
    breadcrumbCount.store(0, std::memory_order_release);
    publishedContext.store(-1, std::memory_order_release);
}

} // namespace platform::crashreporting
