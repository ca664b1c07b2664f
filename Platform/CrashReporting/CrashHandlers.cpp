// The crash handlers and the breadcrumb ring they read. Everything the handlers touch lies in fixed
// static buffers: the scope rendered beforehand, and each breadcrumb as raw fields that the handler
// turns into JSON itself. They call only async-signal-safe functions (open, write, close,
// clock_gettime, nanosleep, sigaction, raise, and the gettid system call).

#include "Platform/Coding/JSON.h"
#include "Platform/CrashReporting/CrashReportingClient.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <time.h>
#include <typeinfo>
#include <unistd.h>

namespace platform::crashreporting {

namespace {

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t slotSize = 2040;
constexpr std::size_t contextSize = 16384;

/// One breadcrumb as raw fields (see `encodeBreadcrumb`). `sequence` is odd while a caller
/// rewrites the slot, so that a handler skips a half-written one.
struct Slot {
    std::atomic<std::uint32_t> sequence{0};
    std::uint32_t length = 0;
    char bytes[slotSize];
};

Slot slots[CrashReportingClient::maximumBreadcrumbs];
/// A breadcrumb too long for its slot in full, for events; its slot holds it shortened. Never read
/// by the handlers.
std::string overflow[CrashReportingClient::maximumBreadcrumbs];
std::atomic<std::uint64_t> breadcrumbCount{0}; // ever recorded; the next slot is this modulo the size

/// Two context buffers: the worker fills the one not published, then publishes it.
char contexts[2][contextSize];
std::size_t contextLengths[2];
std::atomic<int> publishedContext{-1};

char markerPath[4096];
std::atomic<bool> installed{false};
/// The marker is written once per process: `markerState` goes from none to writing (by the first
/// crashing thread, `markerWriter`) to written.
enum MarkerState : int { noMarker, writingMarker, markerWritten };
std::atomic<int> markerState{noMarker};
std::atomic<pid_t> markerWriter{0};
/// How long a second crashing thread waits for the first one's marker, in 1 ms pauses: long
/// enough for any marker, short enough that a writer stuck in a write does not keep the process
/// from dying.
constexpr int markerWaitPauses = 10'000;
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

// A breadcrumb's raw fields, as a slot keeps them: the time (a double, seconds since the reference
// date), the level and whether a type follows (a byte each), then the type, the category and the
// message, then the number of data members and per member its key, its kind and its value. Texts are
// a 32-bit length and the bytes. A member of kind `stringKind` holds the string itself, one of kind
// `jsonKind` the value's compact JSON. Reading them allocates nothing, so the handlers can.

constexpr char stringKind = 's';
constexpr char jsonKind = 'j';

struct FieldReader {
    const char* position;
    const char* end;
    bool whole = true;

    template <typename T>
    T get() {
        T value{};
        if (static_cast<std::size_t>(end - position) < sizeof value) {
            whole = false;
            return value;
        }
        std::memcpy(&value, position, sizeof value);
        position += sizeof value;
        return value;
    }
    std::string_view text() {
        const auto length = get<std::uint32_t>();
        if (!whole || static_cast<std::size_t>(end - position) < length) {
            whole = false;
            return {};
        }
        const std::string_view text(position, length);
        position += length;
        return text;
    }
};

struct BreadcrumbFields {
    double timestamp = 0;
    Level level = Level::info;
    std::optional<std::string_view> type;
    std::string_view category;
    std::string_view message;
    std::uint32_t dataCount = 0;
    std::string_view data; // the members, read with `FieldReader`
};

/// Reads the fields and checks that the data members read whole too.
bool readBreadcrumb(const char* bytes, std::size_t length, BreadcrumbFields& fields) {
    FieldReader reader{bytes, bytes + length};
    fields.timestamp = reader.get<double>();
    const auto level = reader.get<std::uint8_t>();
    const bool typed = reader.get<std::uint8_t>() != 0;
    if (typed)
        fields.type = reader.text();
    fields.category = reader.text();
    fields.message = reader.text();
    fields.dataCount = reader.get<std::uint32_t>();
    if (!reader.whole || level > static_cast<std::uint8_t>(Level::fatal))
        return false;
    fields.level = static_cast<Level>(level);
    const char* data = reader.position;
    for (std::uint32_t i = 0; i < fields.dataCount && reader.whole; ++i) {
        reader.text();
        const auto kind = reader.get<char>();
        reader.text();
        reader.whole = reader.whole && (kind == stringKind || kind == jsonKind);
    }
    fields.data = std::string_view(data, static_cast<std::size_t>(reader.position - data));
    return reader.whole && reader.position == reader.end;
}

void putLength(std::string& out, std::size_t length) {
    const auto value = static_cast<std::uint32_t>(length);
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

/// `text` cut to at most `limit` bytes, before a UTF-8 continuation byte.
std::string_view shortened(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80)
        --limit;
    return text.substr(0, limit);
}

/// Appends the breadcrumb's fields to `out`. With a `limit`, every text is cut to it and the data
/// is left out.
void encodeBreadcrumb(std::string& out, const Breadcrumb& breadcrumb, std::size_t limit = std::string::npos) {
    const auto putText = [&](std::string_view text) {
        text = shortened(text, limit);
        putLength(out, text.size());
        out.append(text);
    };
    const double timestamp = breadcrumb.timestamp.timeIntervalSinceReferenceDate();
    out.append(reinterpret_cast<const char*>(&timestamp), sizeof timestamp);
    out.push_back(static_cast<char>(breadcrumb.level));
    out.push_back(breadcrumb.type ? 1 : 0);
    if (breadcrumb.type)
        putText(*breadcrumb.type);
    putText(breadcrumb.category);
    putText(breadcrumb.message);
    const bool withData = limit == std::string::npos;
    putLength(out, withData ? breadcrumb.data.size() : 0);
    if (!withData)
        return;
    for (const auto& [key, value] : breadcrumb.data) {
        putText(key);
        if (const auto* text = value.getIf<std::string>()) {
            out.push_back(stringKind);
            putText(*text);
        } else {
            using Formatting = coding::JSONEncoder::OutputFormatting;
            out.push_back(jsonKind);
            putText(coding::JSONEncoder::write(value,
                                               Formatting::sortedKeys | Formatting::withoutEscapingSlashes));
        }
    }
}

/// The marker's text, written in pieces of `sizeof buffer` bytes.
struct MarkerOutput {
    int fd = -1;
    std::size_t used = 0;
    char buffer[4096];

    void flush() {
        writeAll(fd, buffer, used);
        used = 0;
    }
    void put(char c) {
        if (used == sizeof buffer)
            flush();
        buffer[used++] = c;
    }
    void put(const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i)
            put(text[i]);
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(std::string_view text) { put(text.data(), text.size()); }
    void putNumber(std::uint64_t value) {
        char digits[24];
        std::size_t position = sizeof digits;
        do {
            digits[--position] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        put(digits + position, sizeof digits - position);
    }
    /// `text` with every invalid UTF-8 sequence replaced by U+FFFD; as a JSON string literal (quotes
    /// and escapes) when `literal`, else as it is (JSON text of the encoder).
    void putUTF8(std::string_view text, bool literal) {
        static constexpr char hex[] = "0123456789abcdef";
        if (literal)
            put('"');
        for (std::size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                if (literal && (c == '"' || c == '\\')) {
                    put('\\');
                    put(static_cast<char>(c));
                } else if (literal && c < 0x20) {
                    put("\\u00");
                    put(hex[c >> 4]);
                    put(hex[c & 15]);
                } else {
                    put(static_cast<char>(c));
                }
                ++i;
                continue;
            }
            const std::size_t length = validUTF8Length(text.substr(i));
            if (length == 0) {
                put("\xEF\xBF\xBD");
                ++i;
            } else {
                put(text.data() + i, length);
                i += length;
            }
        }
        if (literal)
            put('"');
    }

    /// The length of the well-formed UTF-8 sequence of two to four bytes at the start of `text`,
    /// or 0.
    static std::size_t validUTF8Length(std::string_view text) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        const auto lead = byte(0);
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF; // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else
            return 0;
        if (text.size() < length || byte(1) < low || byte(1) > high)
            return 0;
        for (std::size_t i = 2; i < length; ++i)
            if ((byte(i) & 0xC0) != 0x80)
                return 0;
        return length;
    }
};

MarkerOutput markerOutput;
char slotCopy[slotSize];

/// Writes one breadcrumb's fields as a JSON object, its time in whole seconds since 1970.
void writeBreadcrumb(MarkerOutput& out, const BreadcrumbFields& fields) {
    out.put("{\"timestamp\":");
    const double since1970 = fields.timestamp + Date::referenceToUnixEpoch;
    out.putNumber(since1970 > 0 ? static_cast<std::uint64_t>(since1970) : 0);
    out.put(",\"level\":\"");
    out.put(rawValue(fields.level));
    out.put("\",\"category\":");
    out.putUTF8(fields.category, true);
    out.put(",\"message\":");
    out.putUTF8(fields.message, true);
    if (fields.type) {
        out.put(",\"type\":");
        out.putUTF8(*fields.type, true);
    }
    if (fields.dataCount > 0) {
        out.put(",\"data\":{");
        FieldReader data{fields.data.data(), fields.data.data() + fields.data.size()};
        for (std::uint32_t i = 0; i < fields.dataCount; ++i) {
            const auto key = data.text();
            const auto kind = data.get<char>();
            const auto value = data.text();
            if (i > 0)
                out.put(',');
            out.putUTF8(key, true);
            out.put(':');
            out.putUTF8(value, kind == stringKind);
        }
        out.put('}');
    }
    out.put('}');
}

/// Writes the marker once: {"exception": {"type": ..., "value": ...}, "timestamp": <seconds>,
/// "startup": <bool>, <context members>, "breadcrumbs": [...]}. `type` and `value` are JSON
/// string literals, quotes included.
void writeMarker(const char* typeLiteral, const char* valueLiteral) {
    const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
    int expected = noMarker;
    if (!markerState.compare_exchange_strong(expected, writingMarker)) {
        // Another thread crashed first. Its marker must be whole before this thread's re-raised
        // signal ends the process; a crash of the writing thread itself does not wait for itself.
        if (markerWriter.load() != self)
            for (int pause = 0; pause < markerWaitPauses && markerState.load() != markerWritten; ++pause) {
                timespec millisecond{0, 1'000'000};
                ::nanosleep(&millisecond, nullptr);
            }
        return;
    }
    markerWriter.store(self);
    struct Written {
        ~Written() { markerState.store(markerWritten); }
    } written;
    const int fd = ::open(markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    auto& out = markerOutput;
    out.fd = fd;
    out.used = 0;
    timespec now{}, running{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::clock_gettime(CLOCK_MONOTONIC, &running);
    const bool startup = running.tv_sec - startTime.tv_sec < 2;
    out.put("{\"exception\":{\"type\":");
    out.put(typeLiteral);
    out.put(",\"value\":");
    out.put(valueLiteral);
    out.put("},\"timestamp\":");
    out.putNumber(static_cast<std::uint64_t>(now.tv_sec));
    out.put(startup ? ",\"startup\":true" : ",\"startup\":false");
    if (const int context = publishedContext.load(std::memory_order_acquire);
        context >= 0 && contextLengths[context]) {
        out.put(',');
        out.put(contexts[context], contextLengths[context]);
    }
    out.put(",\"breadcrumbs\":[");
    const auto count = breadcrumbCount.load(std::memory_order_acquire);
    const auto first = count > std::size(slots) ? count - std::size(slots) : 0;
    bool separator = false;
    for (auto index = first; index < count; ++index) {
        // A slot that another thread rewrites meanwhile is left out.
        auto& slot = slots[index % std::size(slots)];
        const auto before = slot.sequence.load(std::memory_order_acquire);
        const auto length = slot.length;
        if (before % 2 != 0 || length == 0 || length > slotSize)
            continue;
        std::memcpy(slotCopy, slot.bytes, length);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != before)
            continue;
        BreadcrumbFields fields;
        if (!readBreadcrumb(slotCopy, length, fields))
            continue;
        if (separator)
            out.put(',');
        writeBreadcrumb(out, fields);
        separator = true;
    }
    out.put("]}\n");
    out.flush();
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
    markerState = noMarker;
    markerWriter = 0;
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

void recordCrashBreadcrumb(const Breadcrumb& breadcrumb) {
    // Encoded first into a buffer of the thread's, which keeps its capacity: no allocation once
    // the thread has recorded a breadcrumb of this size.
    thread_local std::string encoded;
    encoded.clear();
    encodeBreadcrumb(encoded, breadcrumb);
    const auto index = breadcrumbCount.load(std::memory_order_relaxed);
    const auto position = index % std::size(slots);
    auto& slot = slots[position];
    if (encoded.size() <= slotSize) {
        overflow[position].clear();
    } else {
        overflow[position] = encoded;
        encoded.clear();
        // Three texts and the fixed fields always fit.
        encodeBreadcrumb(encoded, breadcrumb, (slotSize - 32) / 3);
    }
    slot.sequence.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(slot.bytes, encoded.data(), encoded.size());
    slot.length = static_cast<std::uint32_t>(encoded.size());
    slot.sequence.fetch_add(1, std::memory_order_release);
    breadcrumbCount.store(index + 1, std::memory_order_release);
    // The next slot was last written a whole ring ago and has usually left the caches: asking for
    // its first lines now keeps the next caller from waiting for them.
    const auto nextPosition = (index + 1) % std::size(slots);
    const auto* next = reinterpret_cast<const char*>(&slots[nextPosition]);
    for (std::size_t offset = 0; offset < std::min(sizeof(Slot), std::size_t{512}); offset += 64)
        __builtin_prefetch(next + offset, 1);
    __builtin_prefetch(&overflow[nextPosition], 1);
}

std::vector<std::string> crashBreadcrumbRecords() {
    std::vector<std::string> records;
    const auto count = breadcrumbCount.load(std::memory_order_acquire);
    const auto first = count > std::size(slots) ? count - std::size(slots) : 0;
    records.reserve(static_cast<std::size_t>(count - first));
    for (auto index = first; index < count; ++index) {
        const auto position = index % std::size(slots);
        if (!overflow[position].empty())
            records.push_back(overflow[position]);
        else
            records.emplace_back(slots[position].bytes, slots[position].length);
    }
    return records;
}

coding::Value crashBreadcrumbJSON(std::string_view record) {
    BreadcrumbFields fields;
    if (!readBreadcrumb(record.data(), record.size(), fields))
        return coding::Value();
    Breadcrumb breadcrumb{.level = fields.level,
                          .type = fields.type ? std::optional<std::string>(*fields.type) : std::nullopt,
                          .category = std::string(fields.category),
                          .message = std::string(fields.message),
                          .timestamp = Date::fromTimeIntervalSinceReferenceDate(fields.timestamp)};
    FieldReader reader{fields.data.data(), fields.data.data() + fields.data.size()};
    for (std::uint32_t i = 0; i < fields.dataCount; ++i) {
        const auto key = reader.text();
        const auto kind = reader.get<char>();
        const auto value = reader.text();
        coding::Value member = value;
        if (kind == jsonKind) {
            try {
                member = coding::JSONDecoder().parse(value);
            } catch (...) {
                // Kept as its text.
            }
        }
        breadcrumb.data.emplace(std::string(key), std::move(member));
    }
    return breadcrumb.json();
}

void clearCrashBreadcrumbs() {
    breadcrumbCount.store(0, std::memory_order_release);
    publishedContext.store(-1, std::memory_order_release);
    for (auto& text : overflow)
        text.clear();
}

} // namespace platform::crashreporting
