#pragma once

#include "Platform/Foundation/Locked.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace vtr {

/// A typed key/value cache in memory, safe to use from several threads. With a count limit, the
/// oldest entries are evicted once more are stored (0: no limit). Entries stored as discardable
/// content are never discarded piecemeal; only whole-entry eviction removes them.
template <typename Key, typename Value, typename Hash = std::hash<Key>>
class MemoryCache {
public:
    explicit MemoryCache(bool usesDiscardableContent = false)
        : usesDiscardableContent_(usesDiscardableContent) {}

    MemoryCache(const MemoryCache&) = delete;
    MemoryCache& operator=(const MemoryCache&) = delete;

    bool usesDiscardableContent() const { return usesDiscardableContent_; }

    std::size_t countLimit() const {
        return state_.withLock([](const State& s) { return s.countLimit; });
    }
    void setCountLimit(std::size_t limit) {
        std::list<Entry> evicted;
        state_.withLock([&](State& s) {
            s.countLimit = limit;
            evictOverflow(s, evicted);
        });
    }

    std::optional<Value> value(const Key& key) const {
        return state_.withLock([&](const State& s) -> std::optional<Value> {
            auto it = s.index.find(key);
            if (it == s.index.end()) {
                return std::nullopt;
            }
            return it->second->value;
        });
    }

    /// Stores `value` for `key`, replacing an earlier one.
    void updateValue(Value value, const Key& key) {
        std::list<Entry> dropped; // destroyed after the lock is released
        state_.withLock([&](State& s) {
            if (auto it = s.index.find(key); it != s.index.end()) {
                dropped.splice(dropped.end(), s.order, it->second);
                s.index.erase(it);
            }
            s.order.push_back(Entry{key, std::move(value)});
            s.index.emplace(key, std::prev(s.order.end()));
            evictOverflow(s, dropped);
        });
    }

    void removeValue(const Key& key) {
        std::list<Entry> dropped;
        state_.withLock([&](State& s) {
            if (auto it = s.index.find(key); it != s.index.end()) {
                dropped.splice(dropped.end(), s.order, it->second);
                s.index.erase(it);
            }
        });
    }

    /// The subscript setter: a value stores it, none removes the entry.
    void set(const Key& key, std::optional<Value> value) {
        if (value) {
            updateValue(std::move(*value), key);
        } else {
            removeValue(key);
        }
    }

    std::size_t count() const {
        return state_.withLock([](const State& s) { return s.order.size(); });
    }

private:
    struct Entry {
        Key key;
        Value value;
    };
    struct State {
        std::list<Entry> order; // oldest first
        std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index;
        std::size_t countLimit = 0;
    };

    static void evictOverflow(State& s, std::list<Entry>& evicted) {
        while (s.countLimit != 0 && s.order.size() > s.countLimit) {
            s.index.erase(s.order.front().key);
            evicted.splice(evicted.end(), s.order, s.order.begin());
        }
    }

    const bool usesDiscardableContent_;
    platform::Locked<State> state_;
};

} // namespace vtr
