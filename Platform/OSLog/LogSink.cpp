/*
 * Renders log entries as systemd journal fields or as escaped lines of a text file, and holds the
 * sink that the process shares. The combined sink looks for the journal's socket once, when it is
 * made, then offers each entry to the journal and turns to the file when that fails. The file is
 * opened on demand, and its size is checked before each write so that a full one is moved aside
 * first. One mutex guards a file's descriptor, another the shared sink.
 */
#include "Platform/OSLog/LogSink.h"

#include "Platform/Foundation/XDGDirectories.h"

#include <systemd/sd-journal.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

namespace platform::oslog {

namespace {

// Indexed by the numeric value of OSLogType, so the order must follow the enum: notice is 2 and
// reads "default". A value past the end makes name() throw.
constexpr std::array<std::string_view, 5> kTypeNames = {"debug", "info", "default", "error", "fault"};

std::string field(std::string_view key, std::string_view value) {
    std::string text;
    text.reserve(key.size() + 1 + value.size());
    text.append(key).append("=").append(value);
    return text;
}

// Keeps one record on one line: control characters and backslashes become escapes.
void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Unsigned, because a signed char from 0x80 up would be negative and pass the test for control
    // characters, breaking UTF-8 text.
    for (unsigned char c : text) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        // Doubled so that a backslash followed by "n" in the text stays distinct from an escaped
        // newline.
        case '\\':
            out += "\\\\";
            break;
        default:
            // Byte 0x1b, for example, becomes \x1b: the high four bits give "1", the low four "b".
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

std::string timestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char buffer[48];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    // Nanoseconds are cut to microseconds and padded to six digits: 5,000,000 ns gives ".005000Z".
    std::snprintf(buffer + length, sizeof buffer - length, ".%06ldZ", now.tv_nsec / 1000);
    return buffer;
}

} // namespace

std::string_view name(OSLogType type) {
    return kTypeNames.at(static_cast<std::size_t>(type));
}

std::optional<OSLogType> typeNamed(std::string_view text) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
        if (kTypeNames[i] == text) {
            return static_cast<OSLogType>(i);
        }
    }
    // An alias: name() gives "default" for this type, so the table has no "notice".
    if (text == "notice") {
        return OSLogType::notice;
    }
    return std::nullopt;
}

int syslogPriority(OSLogType type) {
    switch (type) {
    case OSLogType::debug:
        return LOG_DEBUG;
    case OSLogType::info:
        return LOG_INFO;
    case OSLogType::notice:
        return LOG_NOTICE;
    case OSLogType::error:
        return LOG_ERR;
    case OSLogType::fault:
        return LOG_CRIT;
    }
    return LOG_NOTICE;
}

// MARK: - JournalSink

bool JournalSink::isRunning() {
    struct stat info {};
    return ::stat("/run/systemd/journal/socket", &info) == 0 && S_ISSOCK(info.st_mode);
}

bool JournalSink::send(const LogEntry& entry) {
    // sd_journal_sendv carries values verbatim (newlines included), unlike the printf-style call.
    std::array<std::string, 6> fields = {
        field("MESSAGE", entry.message),
        field("PRIORITY", std::to_string(syslogPriority(entry.type))),
        field("SYSLOG_IDENTIFIER", program_invocation_short_name),
        field("OSLOG_SUBSYSTEM", entry.subsystem),
        field("OSLOG_CATEGORY", entry.category),
        field("OSLOG_TYPE", name(entry.type)),
    };
    std::array<iovec, fields.size()> vectors{};
    // The vectors point into `fields` without copying, so the strings must stay alive and
    // unchanged until the send returns.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        vectors[i] = iovec{fields[i].data(), fields[i].size()};
    }
    return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size())) >= 0;
}

// MARK: - FileSink

FileSink::FileSink(std::filesystem::path path, std::uintmax_t maximumSize)
    : path_(std::move(path)), maximumSize_(maximumSize) {}

FileSink::~FileSink() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::filesystem::path FileSink::defaultPath() {
    return xdg::stateHome() / "ferne" / "unified.log";
}

// Call with mutex_ held. A failure leaves fd_ at -1, so the next record tries again.
bool FileSink::openLocked() {
    if (fd_ >= 0) {
        return true;
    }
    // Create missing parents owner-only; an existing directory keeps its mode.
    std::filesystem::path partial;
    // For a parent of /a/b this tries /, /a and /a/b in turn; EEXIST is the normal answer for
    // those already there.
    for (const auto& component : path_.parent_path()) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // O_NOFOLLOW refuses a symbolic link at the file's own name, though not among its parents.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd_ >= 0;
}

void FileSink::write(const LogEntry& entry) {
    std::string line = timestamp();
    line += ' ';
    line += std::to_string(::getpid());
    line += ' ';
    line += name(entry.type);
    line += " [";
    appendEscaped(line, entry.subsystem);
    line += ':';
    appendEscaped(line, entry.category);
    line += "] ";
    appendEscaped(line, entry.message);
    line += '\n';

    std::lock_guard guard(mutex_);
    if (!openLocked()) {
        return; // Nowhere to write; logging never fails its caller.
    }
    struct stat info {};
    // Tested before writing, so the last line may carry the file past the limit; the next record
    // then moves it.
    if (::fstat(fd_, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) >= maximumSize_) {
        // Another writer (another process) may have moved this very file aside already: then the
        // file at the path is its new one, which must not be moved over the old.
        struct stat named {};
        if (::lstat(path_.c_str(), &named) == 0 && named.st_dev == info.st_dev &&
            named.st_ino == info.st_ino) {
            // The rename replaces an earlier ".1", so a single old file is kept.
            std::filesystem::path aside = path_;
            aside += ".1";
            ::rename(path_.c_str(), aside.c_str());
        }
        ::close(fd_);
        // Must be reset before reopening, since openLocked() takes any non-negative descriptor as
        // open. If the rename failed, the same file is opened again and grows on.
        fd_ = -1;
        if (!openLocked()) {
            return;
        }
    }
    // One write per record: O_APPEND keeps lines of concurrent processes whole.
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(fd_, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // The rest of this record is given up; a short write instead goes on from where it
        // stopped.
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// MARK: - SystemSink

SystemSink::SystemSink() : journalRunning_(JournalSink::isRunning()) {}

void SystemSink::write(const LogEntry& entry) {
    if (journalRunning_ && journal_.send(entry)) {
        return;
    }
    // Threads that fall back together make one FileSink, and none is made while the journal takes
    // every record.
    std::call_once(fileOnce_, [this] { file_ = std::make_unique<FileSink>(FileSink::defaultPath()); });
    file_->write(entry);
}

// MARK: - Process sink

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

// Touch the slot only with sinkMutex() held. Null means that the next currentSink() makes a
// SystemSink.
std::shared_ptr<LogSink>& sinkSlot() {
    static std::shared_ptr<LogSink> sink;
    return sink;
}

} // namespace

std::shared_ptr<LogSink> currentSink() {
    std::lock_guard guard(sinkMutex());
    auto& sink = sinkSlot();
    if (!sink) {
        sink = std::make_shared<SystemSink>();
    }
    // Returned as a shared copy, so a caller can finish writing even if the sink is replaced
    // meanwhile.
    return sink;
}

void setCurrentSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard guard(sinkMutex());
    sinkSlot() = std::move(sink);
}

} // namespace platform::oslog
