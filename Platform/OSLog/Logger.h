#pragma once

#include "Platform/OSLog/LogSink.h"

#include <memory>
#include <string>
#include <string_view>

namespace platform::oslog {

/// A unified-logging logger: a subsystem (reverse-DNS, usually the bundle identifier) and a
/// category. Immutable after construction; usable from any thread.
class Logger {
public:
    /// With no sink the logger writes to the process sink (`currentSink()`), looked up per record.
    Logger(std::string subsystem, std::string category, std::shared_ptr<LogSink> sink = nullptr);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    /// Whether records of this type are kept (the `os_log_type_enabled` test). Callers test this
    /// before building expensive text.
    bool isEnabled(OSLogType type) const;

    /// Writes at the default type.
    void log(std::string_view message) const { log(OSLogType::notice, message); }
    void log(OSLogType type, std::string_view message) const;

    void debug(std::string_view message) const { log(OSLogType::debug, message); }
    void info(std::string_view message) const { log(OSLogType::info, message); }
    void notice(std::string_view message) const { log(OSLogType::notice, message); }
    void error(std::string_view message) const { log(OSLogType::error, message); }
    void fault(std::string_view message) const { log(OSLogType::fault, message); }

private:
    std::string subsystem_;
    std::string category_;
    std::shared_ptr<LogSink> sink_;
};

/// The least severe type that is kept, process-wide. Defaults to `info` (debug records are dropped,
/// as the system log does unless asked), or to the type named by $FERNE_OSLOG_LEVEL
/// ("debug", "info", "default", "error", "fault").
OSLogType minimumType();
void setMinimumType(OSLogType type);

} // namespace platform::oslog
