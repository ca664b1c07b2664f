#pragma once

// A local backend for tests: HTTPS on 127.0.0.1 with the flag servers' PKI (so the pinned path of
// `pinnedFlagSession` reaches it as "localhost"), answering each method and path from a script:
// status, header fields (any number of "Set-Cookie"), body, optionally sent in chunks. It records
// every request; an unscripted path answers 404.
//
//     testsupport::BackendServer server;
//     server.script("GET", "/backend-api/x/123", {{.status = 503}, {.status = 200, .body = "{}"}});
//     ... requests to server.url("/backend-api/x/123")
//     server.requests("/backend-api/x/123");   // in arrival order, with headers and body

#include "FlagServer.h"
#include "RequestLog.h"
#include "TestTLS.h"

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

/// One scripted answer.
struct BackendAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    /// Sent as they are, in order; a name may repeat ("Set-Cookie").
    std::vector<std::pair<std::string, std::string>> headers;
    /// Sends the body with chunked transfer coding, in pieces of this many bytes; 0 sends it whole.
    std::size_t chunkSize = 0;
};

class BackendServer {
public:
    BackendServer()
        : https_(flagServerPKI().leaf,
                 {flagServerPKI().intermediate.certificate, flagServerPKI().root.certificate}) {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            log_.record(request);
            observe(request);
            answer(request, response);
        };
        auto& server = https_.server();
        server.Get(".*", handler);
        server.Post(".*", handler);
        server.Put(".*", handler);
        server.Patch(".*", handler);
        server.Delete(".*", handler);
        https_.start();
    }

    /// Answers `method` requests for `path` (without query) with `answers` in order; the last one
    /// answers every request after it.
    void script(const std::string& method, const std::string& path, std::vector<BackendAnswer> answers) {
        std::lock_guard lock(mutex_);
        scripts_[{method, path}] = Script{std::move(answers), 0};
    }

    /// Calls `observer` with every request, on the server's thread, before it is answered (a stand-in
    /// that acts on another server, as the ping endpoint echoes on the pub/sub socket).
    void onRequest(std::function<void(const httplib::Request&)> observer) {
        std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
    }

    /// "https://localhost:<port><path>".
    std::string url(const std::string& path) const { return https_.url(path); }
    /// "https://localhost:<port>", the origin to configure as the API host.
    std::string origin() const { return https_.url(""); }
    int port() const { return https_.port(); }

    std::vector<RecordedRequest> requests(const std::string& path) const { return log_.requests(path); }
    std::vector<RecordedRequest> allRequests() const { return log_.all(); }
    bool waitForRequests(const std::string& path, std::size_t count) const {
        return log_.waitFor(path, count);
    }

    void stop() { https_.stop(); }

private:
    struct Script {
        std::vector<BackendAnswer> answers;
        std::size_t next = 0;
    };

    void observe(const httplib::Request& request) {
        std::function<void(const httplib::Request&)> observer;
        {
            std::lock_guard lock(mutex_);
            observer = observer_;
        }
        if (observer)
            observer(request);
    }

    void answer(const httplib::Request& request, httplib::Response& response) {
        BackendAnswer scripted;
        {
            std::lock_guard lock(mutex_);
            const auto found = scripts_.find({request.method, request.path});
            if (found == scripts_.end() || found->second.answers.empty()) {
                response.status = 404;
                return;
            }
            auto& script = found->second;
            scripted = script.answers[std::min(script.next, script.answers.size() - 1)];
            ++script.next;
        }
        response.status = scripted.status;
        for (const auto& [name, value] : scripted.headers)
            response.headers.emplace(name, value);
        if (scripted.chunkSize == 0) {
            response.set_content(scripted.body, scripted.contentType);
            return;
        }
        response.set_chunked_content_provider(
            scripted.contentType, [body = std::move(scripted.body),
                                   size = scripted.chunkSize](std::size_t offset, httplib::DataSink& sink) {
                if (offset < body.size())
                    sink.write(body.data() + offset, std::min(size, body.size() - offset));
                else
                    sink.done();
                return true;
            });
    }

    RequestLog log_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Script> scripts_;
    std::function<void(const httplib::Request&)> observer_;
    TestHTTPSServer https_;
};

} // namespace testsupport
