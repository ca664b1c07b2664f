#pragma once

#include "Platform/Coding/CodingKey.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::coding::detail {

/// One step of a coding path, kept on the stack of the coding call that made it, so a nested
/// encode or decode costs no allocation. The full CodingPath is built only when asked for
/// (errors, codingPath()).
struct PathLink {
    const PathLink* parent = nullptr;
    std::string_view key;
    std::int64_t index = -1; // >= 0: a position in an unkeyed container
    bool hasKey = false;

    static PathLink forKey(const PathLink* parent, std::string_view key) {
        return PathLink{parent, key, -1, true};
    }
    static PathLink forIndex(const PathLink* parent, std::size_t i) {
        return PathLink{parent, {}, static_cast<std::int64_t>(i), true};
    }
};

CodingPath materialize(const PathLink* link);
CodingPath appending(const PathLink* link, const CodingKey& key);

/// Where a decoder or container sits: a borrowed link into the caller's stack, or an owned link
/// for containers handed out beyond the call that created them (nested containers, super
/// decoders).
class PathRef {
public:
    PathRef() = default;
    explicit PathRef(const PathLink* link) : link_(link) {}
    /// One step below `parent`, owned: the step keeps its key and the owned steps above it, while
    /// borrowed steps above it stay where they are (on the stack of the coding call under way,
    /// which outlives every container it hands out). Nothing above is copied.
    static PathRef extending(const PathRef& parent, std::string_view key);
    static PathRef extending(const PathRef& parent, std::size_t index);

    const PathLink* link() const { return link_; }
    CodingPath materialize() const { return detail::materialize(link_); }

private:
    struct Owned {
        PathLink link;
        std::string key;
        std::shared_ptr<const Owned> parent;
    };
    static PathRef extending(const PathRef& parent, std::shared_ptr<Owned> owned);
    const PathLink* link_ = nullptr;
    std::shared_ptr<const Owned> owned_;
};

} // namespace platform::coding::detail
