#pragma once

#include "Platform/Foundation/Locked.h"
#include "Platform/OSLog/LogSink.h"

#include <string>
#include <vector>

namespace testsupport {

/// A unified-log sink that keeps every record it is handed, from any thread, in order; tests install
/// it as a logger's sink or the process sink and read what was written instead of the user's log.
class CapturingLogSink final : public platform::oslog::LogSink {
public:
    struct Line {
        std::string subsystem;
        std::string category;
        platform::oslog::OSLogType type;
        std::string message;
    };

    void write(const platform::oslog::LogEntry& entry) override {
        lines_.withLock([&](auto& lines) {
            lines.push_back({std::string(entry.subsystem), std::string(entry.category), entry.type,
                             std::string(entry.message)});
        });
    }

    std::vector<Line> lines() const { return lines_.load(); }

    std::vector<std::string> messages() const {
        std::vector<std::string> messages;
        for (auto& line : lines())
            messages.push_back(std::move(line.message));
        return messages;
    }

private:
    platform::Locked<std::vector<Line>> lines_;
};

} // namespace testsupport
