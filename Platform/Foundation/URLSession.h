#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

/// The response cache of URL sessions: its capacities only. It stores no responses, as sessions
/// make no requests.
class URLCache {
public:
    URLCache(std::size_t memoryCapacity, std::size_t diskCapacity)
        : memoryCapacity_(memoryCapacity), diskCapacity_(diskCapacity) {}

    /// The process-wide cache, made on first use with 512 KiB in memory and 10 MiB on disk.
    static const std::shared_ptr<URLCache>& shared();

    std::size_t memoryCapacity() const;
    std::size_t diskCapacity() const;
    void setMemoryCapacity(std::size_t bytes);
    void setDiskCapacity(std::size_t bytes);

private:
    mutable std::mutex mutex_;
    std::size_t memoryCapacity_;
    std::size_t diskCapacity_;
};

/// What a session is made with.
struct URLSessionConfiguration {
    /// A new configuration with the built-in protocols and the shared cache.
    static URLSessionConfiguration defaultConfiguration();

    /// The names of the URL protocols asked, in order, which one handles a request.
    std::vector<std::string> protocolClasses;
    std::shared_ptr<URLCache> urlCache;
};

/// A URL session: a configuration and no delegate. It makes no requests: it carries the
/// configuration that callers set up and read back.
class URLSession {
public:
    explicit URLSession(URLSessionConfiguration configuration) : configuration_(std::move(configuration)) {}

    /// A copy of the configuration the session was made with.
    const URLSessionConfiguration& configuration() const { return configuration_; }
    bool hasDelegate() const { return false; }

private:
    URLSessionConfiguration configuration_;
};

} // namespace platform
