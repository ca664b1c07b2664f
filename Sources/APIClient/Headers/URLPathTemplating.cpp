/*
 * Turns a URL's path into a template in which identifiers become {a}, {b} and so on, so that paths
 * differing only in them read alike. Each component is tested whole first, then cut into
 * alphanumeric runs that are tested one by one. One counter runs through the whole path, so
 * placeholders are lettered in order of appearance.
 */
#include "APIClient/Headers/URLPathTemplating.h"

#include "CoreToolbelt/StringHelpers.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace vtr {

namespace {

// The cast is needed because isxdigit is undefined for negative char values, which UTF-8 bytes can
// be.
bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Checks the shape only: 32 hex digits of either case, with dashes at four fixed places.
bool isUUID(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i])) {
            return false;
        }
    }
    return true;
}

// The scalar that starts at `offset` (advanced past it); a negative value for invalid UTF-8.
UChar32 nextScalar(std::string_view text, std::int32_t& offset) {
    UChar32 scalar;
    // U8_NEXT moves the offset on even for invalid bytes, which is what lets the scanning loops
    // end.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset,
            static_cast<std::int32_t>(text.size()), scalar);
    return scalar;
}

// Unicode's Numeric_Type is set: decimal digits, other digits and numerals (Ⅻ, ½, 四).
bool isNumeric(UChar32 scalar) {
    return scalar >= 0 && u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Letters, marks and numbers of every script.
bool isAlphanumeric(UChar32 scalar) {
    return scalar >= 0 && (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// True for an empty text, so the caller rules that out first.
bool isAllNumeric(std::string_view text) {
    for (std::int32_t offset = 0; offset < static_cast<std::int32_t>(text.size());) {
        if (!isNumeric(nextScalar(text, offset))) {
            return false;
        }
    }
    return true;
}

} // namespace

// "42" and "deadbeef" are identifiers; "defaced", seven hex letters, is not.
bool isPathIdentifier(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    return isAllNumeric(text) || isUUID(text) ||
           (text.size() > 7 && std::all_of(text.begin(), text.end(), isHex));
}

std::string pathReplacingIdentifiers(const platform::URL& url) {
    int counter = 0;
    auto placeholder = [&counter] {
        std::string text = "{";
        // Letters wrap after 26, so the 27th placeholder is {a} again.
        text += static_cast<char>('a' + counter % 26);
        ++counter;
        return text + "}";
    };
    std::string path;
    for (const auto& component : url.pathComponents()) {
        if (component == "/" || isBlank(component)) {
            continue;
        }
        path += "/";
        // Must precede the split into runs, which would break a UUID at its dashes.
        if (isPathIdentifier(component)) {
            path += placeholder();
            continue;
        }
        const std::string_view text(component);
        const auto length = static_cast<std::int32_t>(text.size());
        std::int32_t offset = 0;
        // "user-123.json" yields the runs "user", "123" and "json" and becomes "user-{a}.json".
        while (offset < length) {
            const std::int32_t start = offset;
            if (!isAlphanumeric(nextScalar(text, offset))) {
                path += text.substr(start, offset - start);
                continue;
            }
            std::int32_t end = offset;
            while (end < length) {
                // Reads ahead on a copy, so that the scalar ending the run is left for the next
                // pass.
                std::int32_t next = end;
                if (!isAlphanumeric(nextScalar(text, next))) {
                    break;
                }
                end = next;
            }
            const auto run = text.substr(start, end - start);
            path += isPathIdentifier(run) ? placeholder() : std::string(run);
            offset = end;
        }
    }
    return path.empty() ? "/" : path;
}

} // namespace vtr
