#pragma once

#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vtr::detail {

// Text as the JSON value model compares it: by Unicode canonical equivalence, through the NFC
// form. ASCII and text that passes ICU's NFC quick check are already canonical and are used as
// they are; only other text is normalised.

/// Whether `a` and `b` are canonically equivalent ("é" precomposed equals "e" + U+0301).
bool isCanonicallyEquivalent(std::string_view a, std::string_view b);

/// Feeds the NFC form of `text` (its length, then its bytes), so canonically equivalent texts
/// feed the same words.
void combineCanonically(platform::Hasher& hasher, std::string_view text);

/// Hash and equality functors for containers keyed by text under canonical equivalence; both
/// take string views, so lookups need no std::string.
struct CanonicalTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const;
};
struct CanonicalTextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return isCanonicallyEquivalent(a, b); }
};

} // namespace vtr::detail
