#pragma once

#include "Platform/URLLoading/URLRequest.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class URLProtocol;

/// How a loaded response may be cached.
enum class URLCacheStoragePolicy { allowed, allowedInMemoryOnly, notAllowed };

/// What a URL protocol reports its load to. Any thread may call it; the session hands each report
/// to its task on the loading thread, in the order of the calls.
class URLProtocolClient {
public:
    virtual ~URLProtocolClient() = default;
    virtual void didReceive(URLProtocol&, URLResponsePtr response, URLCacheStoragePolicy policy) = 0;
    virtual void didLoad(URLProtocol&, const Data& data) = 0;
    virtual void didFinishLoading(URLProtocol&) = 0;
    virtual void didFail(URLProtocol&, std::exception_ptr error) = 0;
};

/// A way of loading requests, made once per request by its class. The session calls
/// `startLoading` once and `stopLoading` when the task is cancelled.
class URLProtocol {
public:
    URLProtocol(URLRequest request, std::weak_ptr<URLProtocolClient> client)
        : request_(std::move(request)), client_(std::move(client)) {}
    virtual ~URLProtocol() = default;

    const URLRequest& request() const { return request_; }
    /// The client, or null once it has gone away.
    std::shared_ptr<URLProtocolClient> client() const { return client_.lock(); }

    virtual void startLoading() = 0;
    virtual void stopLoading() = 0;

private:
    URLRequest request_;
    std::weak_ptr<URLProtocolClient> client_;
};

/// A URL protocol class: its name, which requests it takes and how it makes a protocol object.
/// A class without `make` is the built-in HTTP(S) protocol, loaded by the session's engine.
struct URLProtocolClass {
    std::string name;
    std::function<bool(const URLRequest&)> canInit;
    std::function<URLRequest(const URLRequest&)> canonicalRequest;
    std::function<std::shared_ptr<URLProtocol>(URLRequest, std::weak_ptr<URLProtocolClient>)> make;

    /// The built-in HTTP(S) protocol ("HTTPURLProtocol"): takes http and https URLs.
    static const std::shared_ptr<const URLProtocolClass>& http();

    /// The process-wide registry: classes registered by the process, in registration order.
    /// Sessions ask the classes of their configuration; the registry is where a process keeps the
    /// classes it installs.
    static void registerClass(std::shared_ptr<const URLProtocolClass> protocolClass);
    static void unregisterClass(const std::shared_ptr<const URLProtocolClass>& protocolClass);
    static std::vector<std::shared_ptr<const URLProtocolClass>> registeredClasses();
};

using URLProtocolClassRef = std::shared_ptr<const URLProtocolClass>;

} // namespace platform
