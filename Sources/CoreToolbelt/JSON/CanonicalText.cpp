/*
 * Compares and hashes text by its NFC form. Equality and hashing both go through
 * normalizedIfNeeded, which returns a new string just when normalising is needed, so the usual
 * text costs no allocation. The two must keep sharing it, or equal keys could hash differently.
 */
#include "CoreToolbelt/JSON/CanonicalText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

namespace vtr::detail {

namespace {

bool isASCII(std::string_view text) {
    // Plain char may be signed, where bytes from 0x80 up would be negative and pass the test
    // without the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// The NFC form of `text` when it differs from `text`; nothing when `text` is already in NFC
/// (or ICU is unavailable, in which case texts compare by their bytes).
std::optional<std::string> normalizedIfNeeded(std::string_view text) {
    if (isASCII(text))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::nullopt;
    const auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (nfc->quickCheck(unicode, status) == UNORM_YES && U_SUCCESS(status))
        return std::nullopt;
    // Cleared because ICU calls do nothing when handed a status that already holds a failure.
    status = U_ZERO_ERROR;
    const auto normalized = nfc->normalize(unicode, status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

} // namespace

bool isCanonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    const auto na = normalizedIfNeeded(a);
    const auto nb = normalizedIfNeeded(b);
    if (!na && !nb)
        return false; // both canonical and different
    // One side may still be in its original bytes: precomposed "é" is used as given, while "e" +
    // U+0301 is compared through its normalised copy.
    return (na ? std::string_view(*na) : a) == (nb ? std::string_view(*nb) : b);
}

void combineCanonically(platform::Hasher& hasher, std::string_view text) {
    if (auto normalized = normalizedIfNeeded(text))
        hasher.combine(std::string_view(*normalized));
    else
        hasher.combine(text);
}

std::size_t CanonicalTextHash::operator()(std::string_view text) const {
    platform::Hasher hasher;
    combineCanonically(hasher, text);
    return hasher.finalize();
}

} // namespace vtr::detail
