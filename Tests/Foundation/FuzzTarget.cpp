/*
 * Turns raw fuzzer bytes into a parsed URL and a file URL and puts both through the same checks.
 * fuzzURL splits the input, exercise calls the accessors and derives further URLs, and readsBack
 * tests that a URL's text parses to an equal URL. The first fault ends the run and travels up as a
 * sentence; nullopt means that all checks passed.
 */
#include "Tests/Foundation/FuzzTarget.h"

#include "Platform/Foundation/URL.h"

#include <string_view>
#include <utility>

namespace foundationtest {

using platform::URL;

namespace {

FuzzFault readsBack(const URL& url, std::string_view what) {
    const auto again = URL::fromString(url.absoluteString());
    if (!again)
        return std::string(what) + " does not parse again: " + url.absoluteString();
    if (!(*again == url))
        return std::string(what) + " parses again as another URL: " + url.absoluteString();
    return std::nullopt;
}

FuzzFault exercise(const URL& url, std::string_view component) {
    if (auto fault = readsBack(url, "the URL"))
        return fault;
    (void)url.scheme();
    (void)url.host();
    (void)url.path();
    (void)url.isFileURL();
    const auto components = url.pathComponents();
    // A URL without components must answer with an empty last component; back() on the empty list
    // would be undefined.
    if (url.lastPathComponent() != (components.empty() ? std::string{} : components.back()))
        return "the last path component is not the last of the path components";
    (void)url.pathExtension();
    // All are built before the first is checked, so each derivation runs even when an early one
    // has a fault.
    const std::pair<URL, std::string_view> derived[] = {
        {url.appendingPathComponent(component), "the URL with a component appended"},
        {url.appendingPathComponent(component, true), "the URL with a directory appended"},
        {url.appendingPath(component, true), "the URL with a relative path appended"},
        {url.deletingLastPathComponent(), "the URL without its last component"},
    };
    for (const auto& [other, what] : derived) {
        if (auto fault = readsBack(other, what))
            return fault;
    }
    return std::nullopt;
}

} // namespace

FuzzFault fuzzURL(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto lineEnd = input.find('\n');
    const auto first = input.substr(0, lineEnd);
    // Without a newline, npos + 1 would wrap to 0 and make the rest the whole input, hence the
    // explicit empty view.
    const auto rest = lineEnd == std::string_view::npos ? std::string_view{} : input.substr(lineEnd + 1);
    if (const auto url = URL::fromString(first)) {
        // With nothing after the first line, "a b" is appended, whose space needs
        // percent-encoding.
        if (auto fault = exercise(*url, rest.empty() ? "a b" : rest))
            return fault;
    }
    return exercise(URL::fileURL(input, !rest.empty()), "c");
}

} // namespace foundationtest
