/*
 * Builds, splits and extends URLs with Boost.URL, parsing the stored text again on each call
 * instead of keeping a parsed form. The reading methods give an empty result when the text does
 * not parse, whereas the methods that derive a URL construct a urls::url from it, which throws on
 * invalid text. Deriving methods edit that temporary copy and leave the original unchanged.
 */
#include "Platform/Foundation/URL.h"

#include <boost/url.hpp>

#include <filesystem>
#include <system_error>

namespace platform {

namespace urls = boost::urls;

std::optional<URL> URL::fromString(std::string_view text) {
    // Boost accepts an empty string as a valid relative reference, so it has to be refused here.
    if (text.empty())
        return std::nullopt;
    auto parsed = urls::parse_uri_reference(text);
    if (!parsed)
        return std::nullopt;
    return URL(std::string(parsed->buffer()));
}

URL URL::fileURL(std::string_view path, bool isDirectory) {
    urls::url u;
    u.set_scheme("file");
    u.set_encoded_host("");
    std::string p(path);
    if (p.empty() || p.front() != '/') {
        // A relative path names a file under the working directory, as it would for open().
        std::error_code error;
        // The error_code overload reports failure without throwing; the root then stands in for
        // the working directory.
        auto directory = std::filesystem::current_path(error).string();
        if (error || directory.empty())
            directory = "/";
        if (directory.back() != '/')
            directory.push_back('/');
        p.insert(0, directory);
    }
    if (isDirectory && p.back() != '/')
        p.push_back('/');
    // Takes plain text and encodes it, so "/a b" is stored as "/a%20b".
    u.set_path(p);
    return URL(std::string(u.buffer()));
}

std::string URL::scheme() const {
    auto parsed = urls::parse_uri_reference(text_);
    return parsed ? std::string(parsed->scheme()) : std::string{};
}

std::string URL::host() const {
    auto parsed = urls::parse_uri_reference(text_);
    return parsed ? std::string(parsed->host()) : std::string{};
}

std::string URL::path() const {
    auto parsed = urls::parse_uri_reference(text_);
    if (!parsed)
        return {};
    std::string p = parsed->path();
    // "/a/" becomes "/a", but the root "/" stays.
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

bool URL::isFileURL() const {
    return scheme() == "file";
}

std::vector<std::string> URL::pathComponents() const {
    std::vector<std::string> out;
    auto parsed = urls::parse_uri_reference(text_);
    if (!parsed)
        return out;
    if (parsed->is_path_absolute())
        out.emplace_back("/");
    for (auto seg : parsed->segments()) {
        // Doubled and trailing slashes yield empty segments: "/a//b/" gives "/", "a", "b".
        if (!seg.empty())
            out.emplace_back(seg);
    }
    return out;
}

std::string URL::lastPathComponent() const {
    auto parts = pathComponents();
    return parts.empty() ? std::string{} : parts.back();
}

std::string URL::pathExtension() const {
    auto last = lastPathComponent();
    auto dot = last.rfind('.');
    // No extension for a leading dot (".profile") or a final one ("a."); "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size())
        return {};
    return last.substr(dot + 1);
}

URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
    urls::url u(text_);
    // A view that edits `u` in place. With the empty segment left in, adding "c" to "/a/b/" would
    // give "/a/b//c".
    auto segs = u.segments();
    if (!segs.empty() && segs.back().empty())
        segs.pop_back(); // drop the trailing slash's empty segment
    // A '/' inside `component` is encoded as part of the one segment, which is why appendingPath
    // splits its input first.
    segs.push_back(component);
    if (isDirectory)
        segs.push_back("");
    return URL(std::string(u.buffer()));
}

URL URL::appendingPath(std::string_view relativePath, bool isDirectory) const {
    URL result = *this;
    std::size_t start = 0;
    // `start` may equal the size after a trailing slash; the empty piece is then skipped and the
    // loop ends.
    while (start <= relativePath.size()) {
        auto slash = relativePath.find('/', start);
        auto piece = relativePath.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                : slash - start);
        if (!piece.empty())
            result = result.appendingPathComponent(piece);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    if (isDirectory)
        result = URL::fromString(result.text_ + "/").value_or(result);
    return result;
}

URL URL::deletingLastPathComponent() const {
    urls::url u(text_);
    auto segs = u.segments();
    if (!segs.empty() && segs.back().empty())
        segs.pop_back();
    if (!segs.empty())
        segs.pop_back();
    // The empty segment leaves a trailing slash: "/a/b" and "/a/b/" both give "/a/".
    segs.push_back("");
    return URL(std::string(u.buffer()));
}

} // namespace platform
