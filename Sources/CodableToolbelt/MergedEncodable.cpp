/*
 * Turns each half's JSON text into an ordered list of entries, then folds the right list into the
 * left and writes the result. mergedEntries runs once per half, and encodeMerged takes both lists
 * by value so it can reuse the left one as the output. A hash map from key to list position finds
 * conflicts without disturbing the order.
 */
#include "CodableToolbelt/MergedEncodable.h"

#include "Platform/Foundation/Error.h"

#include <unordered_map>

namespace vtr::detail {

using platform::coding::DecodingError;
using platform::coding::EncodingError;

MergedEntries mergedEntries(std::string_view json, std::string_view valueDescription) {
    const platform::coding::JSONDecoder parser;
    const platform::coding::Value tree = parser.parse(json);
    if (!tree.isObject() && !tree.isArray()) {
        // The parser reads only objects and lists at the top.
        throw DecodingError::dataCorrupted(
            {{},
             "The given data was not valid JSON.",
             std::make_exception_ptr(platform::GenericError(
                 "NSCocoaErrorDomain", 3840,
                 "JSON text did not start with array or object and option to allow fragments not set."))});
    }
    // A list parses properly but has no keys to merge, so it fails as an encoding error naming the
    // half, unlike the corrupted-data error above.
    if (!tree.isObject()) {
        throw EncodingError::invalidValue(std::string(valueDescription),
                                          {{}, "MergedEncodable requires a keyed root object", {}});
    }
    MergedEntries entries;
    entries.reserve(tree.asObject().size());
    const auto options = parser.options();
    for (const auto& [key, node] : tree.asObject())
        entries.emplace_back(key, platform::coding::decode<JSONValue>(node, options));
    return entries;
}

void encodeMerged(MergedEntries left, MergedEntries right, MergedEncodableConflictStrategy strategy,
                  platform::coding::Encoder& encoder) {
    std::unordered_map<std::string, std::size_t> positions;
    positions.reserve(left.size() + right.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        positions.emplace(left[i].first, i);
    MergedEntries& merged = left;
    for (auto& [key, value] : right) {
        const auto found = positions.find(key);
        if (found == positions.end()) {
            // The key is copied into the index before the next line moves it away, and the size
            // before appending is the new entry's position: with left {a, b} and right {b, c}, c
            // gets position 2.
            positions.emplace(key, merged.size());
            merged.emplace_back(std::move(key), std::move(value));
            continue;
        }
        switch (strategy) {
        case MergedEncodableConflictStrategy::preferLeft:
            break;
        case MergedEncodableConflictStrategy::preferRight:
            // Overwriting in place keeps the key at its left-hand position.
            merged[found->second].second = std::move(value);
            break;
        case MergedEncodableConflictStrategy::errorOnConflict:
            throw EncodingError::invalidValue(
                key, {encoder.codingPath(), "Duplicate root key '" + key + "' when merging", {}});
        }
    }
    // The container is opened only after the loop, so a conflict that throws leaves the encoder
    // untouched.
    auto container = encoder.container();
    for (const auto& [key, value] : merged)
        container.encode(key, value);
}

} // namespace vtr::detail
