#pragma once

// A local flag server for tests: HTTPS on 127.0.0.1 with the test PKI, speaking the flag protocol
// (docs/flag-protocol.md). It records every request, answers `/v1/initialize` with the values
// scripted for the request's user id, can hold initialize answers back (a stalled server), can
// fail either endpoint with a status, and values can be changed between requests.
//
//     testsupport::FlagServer server;
//     server.setAnswer("u1", testsupport::FlagAnswer().gate("g", true));
//     options.initializationURL = options.eventLoggingURL = server.baseURL();
//     options.urlSession = testsupport::sessionTrusting(server);   // or the pinned session
//     ...
//     server.waitForRequests("/v1/initialize", 1);
//     server.events();   // every logged event, in arrival order

#include "Patience.h"
#include "RequestLog.h"
#include "TestTLS.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Coding/Value.h"
#include "Platform/URLLoading/URLSession.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

/// The values one user is answered with.
class FlagAnswer {
public:
    FlagAnswer& gate(const std::string& name, bool value, const std::string& ruleID = "default") {
        gates_.set(name, platform::coding::Object{{"value", value}, {"rule_id", ruleID}});
        return *this;
    }
    FlagAnswer& config(const std::string& name, platform::coding::Object value,
                       const std::string& ruleID = "default",
                       std::optional<std::string> groupName = std::nullopt) {
        platform::coding::Object entry{{"value", std::move(value)}, {"rule_id", ruleID}};
        if (groupName)
            entry.set("group_name", *groupName);
        configs_.set(name, std::move(entry));
        return *this;
    }
    FlagAnswer& layer(const std::string& name, platform::coding::Object value,
                      const std::string& ruleID = "default",
                      std::optional<std::string> allocatedExperimentName = std::nullopt,
                      std::vector<std::string> explicitParameters = {}) {
        platform::coding::Array explicitNames;
        for (auto& parameter : explicitParameters)
            explicitNames.emplace_back(std::move(parameter));
        platform::coding::Object entry{{"value", std::move(value)},
                                       {"rule_id", ruleID},
                                       {"explicit_parameters", std::move(explicitNames)}};
        if (allocatedExperimentName)
            entry.set("allocated_experiment_name", *allocatedExperimentName);
        layers_.set(name, std::move(entry));
        return *this;
    }

    /// The body of an initialize answer.
    platform::coding::Value json() const {
        return platform::coding::Object{{"feature_gates", gates_},
                                        {"dynamic_configs", configs_},
                                        {"layer_configs", layers_},
                                        {"time", 0}};
    }

private:
    platform::coding::Object gates_;
    platform::coding::Object configs_;
    platform::coding::Object layers_;
};

/// The PKI every flag server of the process presents, so that one pin fits them all.
inline const TestPKI& flagServerPKI() {
    static const TestPKI shared = TestPKI::make();
    return shared;
}

class FlagServer {
public:
    using Request = RecordedRequest;

    FlagServer()
        : https_(flagServerPKI().leaf,
                 {flagServerPKI().intermediate.certificate, flagServerPKI().root.certificate}) {
        https_.server().Post("/v1/initialize", [this](const httplib::Request& request,
                                                      httplib::Response& response) {
            const auto recorded = record(request);
            std::unique_lock lock(mutex_);
            stalled_.wait(lock, [this] { return !stallInitialize_ || stopping_; });
            if (initializeStatus_ != 200) {
                response.status = initializeStatus_;
                return;
            }
            if (initializeBody_) {
                response.set_content(*initializeBody_, "application/json");
                return;
            }
            const auto* user = recorded.json.isObject() ? recorded.json.asObject().find("user") : nullptr;
            const auto* userID = user && user->isObject() ? user->asObject().find("userID") : nullptr;
            const auto* id = userID ? userID->getIf<std::string>() : nullptr;
            auto found = id ? answers_.find(*id) : answers_.end();
            const FlagAnswer& answer = found != answers_.end() ? found->second : defaultAnswer_;
            response.set_content(platform::coding::JSONEncoder::write(answer.json(), {}), "application/json");
        });
        https_.server().Post("/v1/rgstr",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 record(request);
                                 std::lock_guard lock(mutex_);
                                 response.status = eventStatus_;
                                 if (eventStatus_ == 200)
                                     response.set_content(eventBody_, "application/json");
                             });
        https_.start();
    }
    ~FlagServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stalled_.notify_all();
        https_.stop();
    }

    /// "https://localhost:<port>".
    std::string baseURL() const { return https_.url(""); }
    const TestPKI& pki() const { return flagServerPKI(); }

    /// The values for requests whose user has `userID`; without an id, for every other request.
    void setAnswer(const std::optional<std::string>& userID, FlagAnswer answer) {
        std::lock_guard lock(mutex_);
        (userID ? answers_[*userID] : defaultAnswer_) = std::move(answer);
    }
    /// Changes one gate of a scripted answer.
    void setGate(const std::optional<std::string>& userID, const std::string& name, bool value) {
        std::lock_guard lock(mutex_);
        (userID ? answers_[*userID] : defaultAnswer_).gate(name, value);
    }
    /// While on, initialize requests are recorded and then held without an answer.
    void stallInitialize(bool stall) {
        {
            std::lock_guard lock(mutex_);
            stallInitialize_ = stall;
        }
        stalled_.notify_all();
    }
    /// A body that later initialize answers carry as they are, in place of the scripted values;
    /// nothing returns to the scripted values.
    void setInitializeBody(std::optional<std::string> body) {
        std::lock_guard lock(mutex_);
        initializeBody_ = std::move(body);
    }
    /// The body of later 200 answers of `/v1/rgstr` ({"success":true} by default).
    void setEventBody(std::string body) {
        std::lock_guard lock(mutex_);
        eventBody_ = std::move(body);
    }
    /// The HTTP status of later answers of each endpoint (200 by default; others carry no body).
    void setInitializeStatus(int status) {
        std::lock_guard lock(mutex_);
        initializeStatus_ = status;
    }
    void setEventStatus(int status) {
        std::lock_guard lock(mutex_);
        eventStatus_ = status;
    }

    /// Requests to `path` ("/v1/initialize", "/v1/rgstr") in arrival order.
    std::vector<Request> requests(const std::string& path) const { return log_.requests(path); }
    /// Waits until `count` requests to `path` arrived; false after the tests' patience.
    bool waitForRequests(const std::string& path, std::size_t count) const {
        return log_.waitFor(path, count);
    }
    /// Every event of every `/v1/rgstr` request, in arrival order.
    std::vector<platform::coding::Value> events() const {
        std::vector<platform::coding::Value> all;
        for (const auto& request : requests("/v1/rgstr")) {
            const auto* events = request.json.isObject() ? request.json.asObject().find("events") : nullptr;
            if (events && events->isArray())
                all.insert(all.end(), events->asArray().begin(), events->asArray().end());
        }
        return all;
    }
    /// The names of `events()`.
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& event : events()) {
            const auto* name = event.isObject() ? event.asObject().find("eventName") : nullptr;
            names.push_back(name && name->getIf<std::string>() ? *name->getIf<std::string>() : "");
        }
        return names;
    }

private:
    Request record(const httplib::Request& request) { return log_.record(request); }

    TestHTTPSServer https_;
    RequestLog log_;
    mutable std::mutex mutex_;
    std::condition_variable stalled_;
    std::map<std::string, FlagAnswer> answers_;
    FlagAnswer defaultAnswer_;
    bool stallInitialize_ = false;
    bool stopping_ = false;
    int initializeStatus_ = 200;
    int eventStatus_ = 200;
    std::optional<std::string> initializeBody_;
    std::string eventBody_ = "{\"success\":true}";
};

/// A plain session that trusts the flag servers' root (written under `directory`).
inline std::shared_ptr<platform::URLSession> sessionTrusting(const std::filesystem::path& directory) {
    flagServerPKI().writeRoot(directory / "flag-root.pem");
    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    configuration.additionalTrustedCertificatesFile = (directory / "flag-root.pem").string();
    return platform::URLSession::make(configuration);
}

} // namespace testsupport
