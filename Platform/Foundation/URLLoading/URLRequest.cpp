/*
 * Looks up and replaces HTTP header fields, and derives a response's media type and expected
 * length from them when the response is constructed.
 */
#include "Platform/Foundation/URLLoading/URLRequest.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform {

// Names that differ only in case are equivalent, as neither is less than the other. The casts are
// needed because tolower is undefined for negative char values.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<std::string> URLRequest::value(std::string_view headerField) const {
    auto found = allHTTPHeaderFields.find(headerField);
    if (found == allHTTPHeaderFields.end()) {
        return std::nullopt;
    }
    return found->second;
}

void URLRequest::setValue(std::optional<std::string> value, const std::string& headerField) {
    // The old entry goes first, as emplace would leave an existing field unchanged; without a
    // value the field just stays removed.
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
    // "Text/HTML ; charset=utf-8" is cut to "Text/HTML ", then becomes "text/html". A blank value
    // ends as an empty string, not as none.
    std::string type = found->second.substr(0, found->second.find(';'));
    type.erase(type.find_last_not_of(" \t") + 1);
    type.erase(0, std::min(type.find_first_not_of(" \t"), type.size()));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type;
}

std::int64_t contentLengthOf(const HTTPHeaderFields& fields) {
    auto found = fields.find("Content-Length");
    if (found == fields.end()) {
        return -1;
    }
    char* end = nullptr;
    const long long length = std::strtoll(found->second.c_str(), &end, 10);
    // -1 stands for an unknown length: no field, no leading number, or a negative one.
    return end != found->second.c_str() && length >= 0 ? length : -1;
}

} // namespace

// The base class is initialised first, so both helpers read headerFields before it is moved into
// the member.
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
