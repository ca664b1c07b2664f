#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Coding/Tagged.h"

#include <optional>
#include <utility>

namespace vtr {

/// One page of a cursor-paged collection. The next cursor is read from "cursor" when that key is
/// present (null there means none, and "next_cursor" is then not read), else from "next_cursor";
/// it is written under both keys.
template <typename Items, typename Cursor>
struct PaginatedCollectionResponse {
    /// Tagged by the page type, so cursors of different collections never mix.
    using CursorID = platform::coding::Tagged<PaginatedCollectionResponse, Cursor>;

    Items items;
    std::optional<CursorID> nextCursor;
    std::optional<CursorID> prevCursor;

    bool isEmpty() const { return items.empty(); }
    const std::optional<CursorID>& next() const { return nextCursor; }
    const std::optional<CursorID>& prev() const { return prevCursor; }

    /// This page's items then `other`'s; `other`'s cursors, except no next cursor when `other` is
    /// empty.
    PaginatedCollectionResponse appending(const PaginatedCollectionResponse& other) const {
        PaginatedCollectionResponse joined{items, other.items.empty() ? std::nullopt : other.nextCursor,
                                           other.prevCursor};
        joined.items.insert(joined.items.end(), other.items.begin(), other.items.end());
        return joined;
    }

    friend bool operator==(const PaginatedCollectionResponse&, const PaginatedCollectionResponse&) = default;

    void encode(platform::coding::Encoder& encoder) const {
        auto container = encoder.container();
        container.encode("items", items);
        if (nextCursor) {
            container.encode("nextCursor", nextCursor->rawValue);
            container.encode("cursor", nextCursor->rawValue);
        }
        if (prevCursor)
            container.encode("prevCursor", prevCursor->rawValue);
    }

    static PaginatedCollectionResponse decode(const platform::coding::Decoder& decoder) {
        const auto container = decoder.container();
        PaginatedCollectionResponse page{container.template decode<Items>("items"), std::nullopt,
                                         std::nullopt};
        if (auto prev = container.template decodeIfPresent<Cursor>("prevCursor"))
            page.prevCursor = CursorID(std::move(*prev));
        const char* nextKey = container.contains("cursor") ? "cursor" : "nextCursor";
        if (auto next = container.template decodeIfPresent<Cursor>(nextKey))
            page.nextCursor = CursorID(std::move(*next));
        return page;
    }
};

} // namespace vtr
