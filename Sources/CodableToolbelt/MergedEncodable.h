#pragma once

#include "CoreToolbelt/JSON/JSONValue.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Coding/JSON.h"
#include "Platform/Foundation/TypeName.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtr {

/// What MergedEncodable does with a top-level key both halves have.
enum class MergedEncodableConflictStrategy { preferLeft, preferRight, errorOnConflict };

namespace detail {

/// The top-level entries of one half's JSON object, in the half's order.
using MergedEntries = std::vector<std::pair<std::string, JSONValue>>;

/// Reads `json` (one half's text) as an object; `valueDescription` names the half in the error
/// for a list.
MergedEntries mergedEntries(std::string_view json, std::string_view valueDescription);

/// Writes the merged entries of both halves under `strategy` into `encoder`; throws
/// EncodingError for a conflict under errorOnConflict before anything is written.
void encodeMerged(MergedEntries left, MergedEntries right, MergedEncodableConflictStrategy strategy,
                  platform::coding::Encoder& encoder);

} // namespace detail

/// Two encodable values written as one JSON object holding the top-level keys of both. Each half
/// is encoded on its own with `jsonEncoder` (whose key, date and output settings apply to both)
/// and read back as an object; the outer encoder writes only the merged values, left keys first,
/// then the right half's new keys. Only top-level keys merge: inner objects are never combined.
/// Encodable only.
template <typename Left, typename Right>
struct MergedEncodable {
    using ConflictStrategy = MergedEncodableConflictStrategy;

    Left left;
    Right right;
    ConflictStrategy strategy;
    std::shared_ptr<const platform::coding::JSONEncoder> jsonEncoder;
};

} // namespace vtr

template <typename Left, typename Right>
struct platform::coding::Coding<vtr::MergedEncodable<Left, Right>> {
    static void encode(const vtr::MergedEncodable<Left, Right>& value, Encoder& encoder) {
        auto left =
            vtr::detail::mergedEntries(value.jsonEncoder->encode(value.left), platform::typeName<Left>());
        auto right =
            vtr::detail::mergedEntries(value.jsonEncoder->encode(value.right), platform::typeName<Right>());
        vtr::detail::encodeMerged(std::move(left), std::move(right), value.strategy, encoder);
    }
};
