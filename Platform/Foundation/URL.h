#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// An absolute or relative URL, kept as its normalised text (Boost.URL underneath).
/// Offers the parts of a URL the broker and its libraries use: file URLs, path components,
/// path extension and appending.
class URL {
public:
    /// Parses a URI reference; nullopt when the text is not a valid one (Foundation's `URL(string:)`).
    static std::optional<URL> fromString(std::string_view text);
    /// A file URL for a path ("file:///a/b"); a relative path is taken from the working directory.
    /// A directory gets a trailing slash when `isDirectory` is set.
    static URL fileURL(std::string_view path, bool isDirectory = false);

    const std::string& absoluteString() const { return text_; }
    std::string scheme() const;
    std::string host() const;
    /// The percent-decoded path ("/a/b c").
    std::string path() const;
    bool isFileURL() const;
    /// "/" followed by each decoded segment, as Foundation's pathComponents.
    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    /// Text after the last "." of the last component, or empty.
    std::string pathExtension() const;

    /// A URL with one more path component (percent-encoded as needed).
    URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
    /// Appends a relative path of several components ("a/b/c").
    URL appendingPath(std::string_view relativePath, bool isDirectory = false) const;
    URL deletingLastPathComponent() const;

    std::size_t hashValue() const { return std::hash<std::string>{}(text_); }
    friend bool operator==(const URL&, const URL&) = default;
    friend auto operator<=>(const URL&, const URL&) = default;

private:
    explicit URL(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

} // namespace platform

template <>
struct std::hash<platform::URL> {
    std::size_t operator()(const platform::URL& u) const noexcept { return u.hashValue(); }
};
