/*
 * Keeps entries in a map under a mutex, counts the writes of each key and wakes waiters after a
 * write, so a test can block until a client has stored something. Reads hand out copies, which
 * later writes do not touch.
 */
#pragma once

#include "Tests/Support/Patience.h"

#include "Platform/Statsig/StorageProvider.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace statsigtest {

/// A storage that keeps its entries in memory and lets a test wait for writes.
class MemoryStorage final : public platform::statsig::StorageProvider {
public:
    std::optional<std::vector<std::uint8_t>> read(const std::string& key) noexcept override {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(key);
        return found != entries_.end() ? std::optional(found->second) : std::nullopt;
    }
    void write(const std::vector<std::uint8_t>& data, const std::string& key) noexcept override {
        {
            std::lock_guard lock(mutex_);
            entries_[key] = data;
            // The count never goes down, not even in remove, so waitForWrites counts writes since
            // construction and not entries that exist now.
            ++writes_[key];
        }
        written_.notify_all();
    }
    void remove(const std::string& key) noexcept override {
        std::lock_guard lock(mutex_);
        entries_.erase(key);
    }
    std::vector<std::string> keys() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> keys;
        for (const auto& [key, data] : entries_)
            keys.push_back(key);
        return keys;
    }
    bool waitForWrites(const std::string& key, int count) {
        std::unique_lock lock(mutex_);
        // The predicate runs with the lock held, and writes_[key] starts an unknown key at 0.
        // False means that the patience ran out.
        return written_.wait_for(lock, testsupport::kPatience, [&] { return writes_[key] >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable written_;
    std::map<std::string, std::vector<std::uint8_t>> entries_;
    std::map<std::string, int> writes_;
};

} // namespace statsigtest
