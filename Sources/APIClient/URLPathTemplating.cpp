/*
 * Turns a URL path into a template by swapping identifiers for lettered placeholders, so that
 * paths differing only in their identifiers come out alike. Each segment is tested whole first,
 * then run by run: "/users/42/report-7.pdf" becomes "/users/{a}/report-{b}.pdf".
 */
#include "APIClient/URLPathTemplating.h"

#include <algorithm>
#include <cctype>

namespace vtr {

namespace {

bool isHex(char c) {
    // The cast matters: passing a negative char to the <cctype> functions is undefined.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isUUID(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Dashes separate groups of 8, 4, 4, 4 and 12 digits.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool isPathIdentifier(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return true;
    }
    // "deadbeef" has 8 digits and counts; "cafe123" has 7 and doesn't.
    return isUUID(text) || (text.size() > 7 && std::all_of(text.begin(), text.end(), isHex));
}

std::string pathReplacingIdentifiers(const platform::URL& url) {
    int counter = 0;
    auto placeholder = [&counter] {
        std::string text = "{";
        // The counter runs across the whole path; the 27th identifier gets {a} again.
        text += static_cast<char>('a' + counter % 26);
        ++counter;
        return text + "}";
    };
    std::string path;
    for (const auto& component : url.pathComponents()) {
        // all_of is true for an empty component, so this skips those too.
        if (component == "/" || std::all_of(component.begin(), component.end(), [](char c) {
                return std::isspace(static_cast<unsigned char>(c));
            })) {
            continue;
        }
        path += "/";
        // Must come before the split into runs, which would break a UUID at its dashes.
        if (isPathIdentifier(component)) {
            path += placeholder();
            continue;
        }
        std::size_t i = 0;
        while (i < component.size()) {
            if (!std::isalnum(static_cast<unsigned char>(component[i]))) {
                path += component[i++];
                continue;
            }
            std::size_t end = i;
            while (end < component.size() && std::isalnum(static_cast<unsigned char>(component[end]))) {
                ++end;
            }
            const auto run = std::string_view(component).substr(i, end - i);
            path += isPathIdentifier(run) ? placeholder() : std::string(run);
            i = end;
        }
    }
    return path.empty() ? "/" : path;
}

} // namespace vtr
