#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace platform::oslog {

/// The log types of the unified log. `notice` is the default type (the one `Logger::log` uses).
enum class OSLogType : std::uint8_t { debug, info, notice, error, fault };

/// "debug", "info", "default", "error", "fault".
std::string_view name(OSLogType type);
std::optional<OSLogType> typeNamed(std::string_view name);
/// The syslog priority the journal files the type under.
int syslogPriority(OSLogType type);

/// One record as handed to a sink.
struct LogEntry {
    std::string_view subsystem;
    std::string_view category;
    OSLogType type;
    std::string_view message;
};

/// Where records go. Sinks are shared across threads; `write` must be thread-safe and must never
/// throw or write to the standard streams.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogEntry& entry) = 0;
};

/// The systemd journal: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER (the program name) and the fields
/// OSLOG_SUBSYSTEM, OSLOG_CATEGORY and OSLOG_TYPE, filterable with
/// `journalctl OSLOG_SUBSYSTEM=<subsystem>`.
class JournalSink : public LogSink {
public:
    /// Whether a journal listens on this machine (its native socket exists).
    static bool isRunning();
    /// Sends one record; false when the journal did not take it.
    bool send(const LogEntry& entry);
    void write(const LogEntry& entry) override { send(entry); }
};

/// An append-only text file, one record per line:
///   <UTC time> <pid> <type> [<subsystem>:<category>] <message>
/// Control characters in the fields are escaped so that a record can never forge another line.
/// The directory is created 0700 and the file 0600; when the file passes `maximumSize` it is moved
/// aside to "<name>.1" and a new one is started.
class FileSink : public LogSink {
public:
    explicit FileSink(std::filesystem::path path, std::uintmax_t maximumSize = 8u << 20);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    /// $XDG_STATE_HOME/ferne/unified.log (default ~/.local/state/ferne/unified.log).
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return path_; }
    void write(const LogEntry& entry) override;

private:
    bool openLocked();

    std::filesystem::path path_;
    std::uintmax_t maximumSize_;
    std::mutex mutex_;
    int fd_ = -1;
};

/// The process's default sink: the journal when one runs, else (or when the journal refuses a
/// record) the file at `FileSink::defaultPath()`.
class SystemSink : public LogSink {
public:
    SystemSink();
    void write(const LogEntry& entry) override;

private:
    bool journalRunning_;
    JournalSink journal_;
    std::once_flag fileOnce_;
    std::unique_ptr<FileSink> file_;
};

/// The sink loggers without their own sink write to. Replaceable for tests; nullptr restores the
/// system sink.
std::shared_ptr<LogSink> currentSink();
void setCurrentSink(std::shared_ptr<LogSink> sink);

} // namespace platform::oslog
