/*
 * Implements header lookup without regard to ASCII case, and derives a response's MIME type and
 * expected length from its header fields. The comparison orders the header map, so requests,
 * responses and the two parsing helpers all find a field however it is spelled.
 */
#include "Platform/URLLoading/URLRequest.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

// Header names are ASCII tokens: their case folds without the locale.
constexpr unsigned char asciiLowercased(char c) {
    // Going through unsigned char keeps bytes above 127 from turning negative, so they order after
    // ASCII.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

} // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = asciiLowercased(a[i]), y = asciiLowercased(b[i]);
        if (x != y) {
            return x < y;
        }
    }
    // With an equal common part the shorter name comes first: Accept before Accept-Language. Names
    // differing just in case are equivalent, so the map holds one of them.
    return a.size() < b.size();
}

std::optional<std::string> URLRequest::value(std::string_view headerField) const {
    auto found = allHTTPHeaderFields.find(headerField);
    if (found == allHTTPHeaderFields.end()) {
        return std::nullopt;
    }
    return found->second;
}

void URLRequest::setValue(std::optional<std::string> value, const std::string& headerField) {
    // Erasing first matters because emplace leaves an existing entry untouched; it also lets the
    // new spelling of the name take effect. Without a value the field is simply removed.
    allHTTPHeaderFields.erase(headerField);
    if (value) {
        allHTTPHeaderFields.emplace(headerField, std::move(*value));
    }
}

namespace {

std::optional<std::string> mimeTypeOf(const HTTPHeaderFields& fields) {
    auto found = fields.find("Content-Type");
    if (found == fields.end()) {
        return std::nullopt;
    }
    std::string type = found->second.substr(0, found->second.find(';'));
    // For a blank value the search gives npos, and adding 1 wraps to 0, which erases everything;
    // the min below covers the same case at the front. "Text/HTML ; charset=utf-8" ends as
    // "text/html".
    type.erase(type.find_last_not_of(" \t") + 1);
    type.erase(0, std::min(type.find_first_not_of(" \t"), type.size()));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](char c) { return static_cast<char>(asciiLowercased(c)); });
    return type;
}

std::int64_t contentLengthOf(const HTTPHeaderFields& fields) {
    auto found = fields.find("Content-Length");
    if (found == fields.end()) {
        return -1;
    }
    char* end = nullptr;
    const long long length = std::strtoll(found->second.c_str(), &end, 10);
    // An unmoved end pointer means no digits were read. Thus "120" gives 120, while "abc" and "-5"
    // both give -1, the unknown length.
    return end != found->second.c_str() && length >= 0 ? length : -1;
}

} // namespace

// The base class is initialised before the members, so both helpers read the header fields before
// they are moved into headerFields_.
HTTPURLResponse::HTTPURLResponse(URL url, int statusCode, HTTPHeaderFields headerFields)
    : URLResponse(std::move(url), mimeTypeOf(headerFields), contentLengthOf(headerFields)),
      statusCode_(statusCode), headerFields_(std::move(headerFields)) {}

std::optional<std::string> HTTPURLResponse::value(std::string_view headerField) const {
    auto found = headerFields_.find(headerField);
    if (found == headerFields_.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace platform
