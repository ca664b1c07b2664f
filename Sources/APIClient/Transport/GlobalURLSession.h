#pragma once

#include "Platform/Container/Container.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/URLLoading/URLSession.h"

#include <memory>
#include <mutex>
#include <vector>

namespace vtr {

/// Where the API client gets its one process-wide session, and the two settings that need a new one.
class URLSessionProviding {
public:
    virtual ~URLSessionProviding() = default;
    virtual std::shared_ptr<platform::URLSession> session() const = 0;
    virtual std::vector<platform::URLProtocolClassRef> registeredURLProtocols() const = 0;
    virtual void setWaitsForConnectivity(bool waitsForConnectivity) = 0;
    virtual void registerURLProtocol(platform::URLProtocolClassRef protocolClass) = 0;
};

/// The process-wide session: the API client's configuration with a 120-second resource timeout,
/// rebuilt after each change of its settings. Requests already started keep the session they
/// started on; a replaced session closes its connections once those requests have ended.
class GlobalURLSession final : public URLSessionProviding {
public:
    GlobalURLSession();

    std::shared_ptr<platform::URLSession> session() const override { return session_.load(); }
    std::vector<platform::URLProtocolClassRef> registeredURLProtocols() const override {
        return registeredURLProtocols_.load();
    }
    /// Stores the setting and rebuilds the session, also when the value is unchanged.
    void setWaitsForConnectivity(bool waitsForConnectivity) override;
    /// Registers the class process-wide, lists it (twice when registered twice) and rebuilds.
    void registerURLProtocol(platform::URLProtocolClassRef protocolClass) override;

private:
    void rebuild();

    platform::Locked<std::shared_ptr<platform::URLSession>> session_;
    platform::Locked<std::vector<platform::URLProtocolClassRef>> registeredURLProtocols_;
    platform::Locked<bool> waitsForConnectivity_{false};
    std::mutex rebuildMutex_; // one rebuild at a time, so the last stored session has the last settings
};

namespace Container {
/// "sharedSession": the process's `GlobalURLSession`, made on first resolution.
const platform::Factory<URLSessionProviding>& sharedSession();
} // namespace Container

} // namespace vtr
