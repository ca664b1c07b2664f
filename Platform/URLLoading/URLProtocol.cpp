/*
 * Keeps the process-wide list of protocol classes and defines the built-in HTTP(S) one. The list
 * sits behind a lock, and registering, unregistering and listing all go through it. The built-in
 * class is not put in the list here; callers get it from its own accessor.
 */
#include "Platform/URLLoading/URLProtocol.h"

#include "Platform/Foundation/Locked.h"

#include <algorithm>

namespace platform {

namespace {

Locked<std::vector<URLProtocolClassRef>>& registry() {
    static Locked<std::vector<URLProtocolClassRef>> classes;
    return classes;
}

} // namespace

const std::shared_ptr<const URLProtocolClass>& URLProtocolClass::http() {
    // The two empty functions must be tested before use, as calling an empty std::function throws.
    static const auto protocolClass = std::make_shared<const URLProtocolClass>(URLProtocolClass{
        .name = "HTTPURLProtocol",
        .canInit =
            [](const URLRequest& request) {
                if (!request.url) {
                    return true; // fails as a bad URL in the engine
                }
                // The scheme is what precedes the first colon of the URL's text.
                const auto& text = request.url->absoluteString();
                // The colon is part of the prefix, so a scheme such as httpx does not match.
                return text.starts_with("http:") || text.starts_with("https:");
            },
        .canonicalRequest = nullptr,
        .make = nullptr,
    });
    return protocolClass;
}

void URLProtocolClass::registerClass(std::shared_ptr<const URLProtocolClass> protocolClass) {
    registry().withLock([&](auto& classes) { classes.push_back(std::move(protocolClass)); });
}

void URLProtocolClass::unregisterClass(const std::shared_ptr<const URLProtocolClass>& protocolClass) {
    registry().withLock([&](auto& classes) {
        // Entries are compared by pointer, and a class registered twice loses both entries; an
        // unknown class changes nothing.
        classes.erase(std::remove(classes.begin(), classes.end(), protocolClass), classes.end());
    });
}

std::vector<std::shared_ptr<const URLProtocolClass>> URLProtocolClass::registeredClasses() {
    return registry().load();
}

} // namespace platform
