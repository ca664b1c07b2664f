/*
 * Drops records below a process-wide minimum type and passes the rest to the logger's own sink, or
 * to the process sink when it has none.
 */
#include "Platform/OSLog/Logger.h"

#include <atomic>
#include <cstdlib>

namespace platform::oslog {

namespace {

OSLogType initialMinimumType() {
    if (const char* value = std::getenv("FERNE_OSLOG_LEVEL")) {
        if (auto type = typeNamed(value)) {
            return *type;
        }
    }
    return OSLogType::info;
}

// The environment is read once, on first use; later changes go through setMinimumType().
std::atomic<OSLogType>& minimumTypeSlot() {
    static std::atomic<OSLogType> slot{initialMinimumType()};
    return slot;
}

} // namespace

OSLogType minimumType() {
    return minimumTypeSlot().load(std::memory_order_relaxed);
}
void setMinimumType(OSLogType type) {
    minimumTypeSlot().store(type, std::memory_order_relaxed);
}

Logger::Logger(std::string subsystem, std::string category, std::shared_ptr<LogSink> sink)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), sink_(std::move(sink)) {}

bool Logger::isEnabled(OSLogType type) const {
    // Relies on the enumerators being declared from least to most severe.
    return type >= minimumType();
}

void Logger::log(OSLogType type, std::string_view message) const {
    if (!isEnabled(type)) {
        return;
    }
    // Holds views, not copies, so it is valid only during the write.
    LogEntry entry{subsystem_, category_, type, message};
    if (sink_) {
        sink_->write(entry);
    } else {
        currentSink()->write(entry);
    }
}

} // namespace platform::oslog
