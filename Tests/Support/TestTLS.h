#pragma once

// An in-process HTTPS server on 127.0.0.1 that presents a chosen chain of the test PKI.
// Tests trust the root through a PEM file they hand to the session configuration.

#include "Tests/Support/HTTPServerThread.h"
#include "Tests/Support/TestCertificates.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <httplib.h>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

/// An HTTPS server on 127.0.0.1 (an ephemeral port) running httplib on its own threads. It
/// presents `leaf` followed by `chain`; handlers are registered on `server()` before `start()`,
/// and it may be stopped (or destroyed) at any moment after `start()` returns.
class TestHTTPSServer {
public:
    TestHTTPSServer(Identity leaf, std::vector<CertificatePtr> chain)
        : leaf_(std::move(leaf)), chain_(std::move(chain)), server_([this](SSL_CTX& context) {
              SSL_CTX_use_certificate(&context, leaf_.certificate.get());
              SSL_CTX_use_PrivateKey(&context, leaf_.key.get());
              for (const auto& certificate : chain_) {
                  SSL_CTX_add1_chain_cert(&context, certificate.get());
              }
              return true;
          }) {
        server_.set_keep_alive_max_count(1'000'000);
        // Headers and body leave in separate writes; without this the body waits for the
        // client's delayed acknowledgement of the headers.
        server_.set_tcp_nodelay(true);
        server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++requestCount_;
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    ~TestHTTPSServer() { stop(); }

    httplib::SSLServer& server() { return server_; }

    void start() { runner_.start(); }
    void stop() { runner_.stop(); }
    int port() const { return runner_.port(); }
    /// "https://localhost:<port><path>".
    std::string url(const std::string& path) const {
        return "https://localhost:" + std::to_string(runner_.port()) + path;
    }
    /// HTTP requests that reached the server (after their TLS handshake).
    int requestCount() const { return requestCount_.load(); }

private:
    Identity leaf_;
    std::vector<CertificatePtr> chain_;
    httplib::SSLServer server_;
    HTTPServerThread runner_{server_};
    std::atomic<int> requestCount_{0};
};

} // namespace testsupport
