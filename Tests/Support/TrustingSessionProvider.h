#pragma once

#include "APIClient/Transport/GlobalURLSession.h"
#include "APIClient/Transport/SessionConfiguration.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

/// A provider of one session that also trusts the roots in `anchors` (a PEM file), as the
/// process-wide one trusts the system's.
class TrustingSessionProvider final : public vtr::URLSessionProviding {
public:
    explicit TrustingSessionProvider(const std::string& anchors) {
        auto configuration = vtr::apiClientConfiguration({}, platform::Duration::seconds(120));
        configuration.additionalTrustedCertificatesFile = anchors;
        // A test's cookies stay with its own session.
        configuration.httpCookieStorage = std::make_shared<platform::HTTPCookieStorage>();
        session_ = platform::URLSession::make(configuration);
    }
    std::shared_ptr<platform::URLSession> session() const override { return session_; }
    std::vector<platform::URLProtocolClassRef> registeredURLProtocols() const override { return {}; }
    void setWaitsForConnectivity(bool) override {}
    void registerURLProtocol(platform::URLProtocolClassRef) override {}

private:
    std::shared_ptr<platform::URLSession> session_;
};

} // namespace testsupport
