/*
 * Relays requests from client sessions to one host session and the host's responses back, starting
 * the host application when none is connected. After `start` activates the listener, `accept`
 * gives a session its id and `route` sorts its messages by type. A request goes straight to the
 * host or waits in `queuedRequests_` until a connect message names the host session;
 * `pendingRequests_` then maps its id to the client that awaits the answer. A lost host, failed
 * launch or timeout ends in `closeAllSessions`, which answers the waiting requests with errors.
 * This state belongs to `queue_`, so new callers must run there.
 */
#include "VeskXPCHelper/VeskXPCHelper.h"

#include "VeskXPCHelper/HelperLogs.h"
#include "VeskXPCInterface/PeerRequirementInstaller.h"

#include "Platform/AppKit/Workspace.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/OperatingSystemVersion.h"
#include "Platform/XPC/IOExecutor.h"
#include "Platform/XPC/PayloadCoding.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace vtr {

namespace {

using platform::UUID;
using VeskXPC::HandshakeResponse;
using VeskXPC::Request;
using VeskXPC::Response;

constexpr const char* queueLabel = "com.veltra.ferne.local-agent-xpc-helper";

/// Foundation's "file does not exist" error (NSCocoaErrorDomain, NSFileNoSuchFileError).
platform::GenericError fileNoSuchFileError() {
    return platform::GenericError("NSCocoaErrorDomain", 4, "The file doesn't exist.");
}

const Log& log() {
    return veskXPCHelperLog();
}

// Meant for use inside a catch block, where `std::current_exception()` still refers to the failure
// being logged.
Log::Options withError(std::exception_ptr error) {
    Log::Options options;
    options.error = LoggedError(std::move(error));
    return options;
}

// Fills in only the members the caller left empty, so a test can replace one and keep the
// platform's behaviour for the others. The rest of the class calls these members without testing
// them first.
VeskXPCHelper::Environment completed(VeskXPCHelper::Environment environment) {
    if (!environment.mainBundleURL)
        environment.mainBundleURL = [] { return platform::Bundle::main().bundleURL(); };
    if (!environment.mainBundleInfoString)
        environment.mainBundleInfoString = [](const std::string& key) {
            return platform::Bundle::main().stringForInfoDictionaryKey(key);
        };
    if (!environment.workspace)
        environment.workspace = &platform::appkit::Workspace::shared();
    // Must come after the workspace default, because the lambda captures that pointer by value. An
    // injected workspace without its own `openApplication` is therefore also the one that opens
    // the application.
    if (!environment.openApplication)
        environment.openApplication = [workspace = environment.workspace](const platform::URL& url,
                                                                          auto completion) {
            workspace->openApplication(
                url, platform::appkit::OpenConfiguration{},
                [completion = std::move(completion)](std::optional<platform::appkit::RunningApplication>,
                                                     std::shared_ptr<const platform::Error> error) {
                    completion(std::move(error));
                });
        };
    if (!environment.clock)
        environment.clock = &platform::Clock::continuous();
    if (!environment.setUpDiagnostics)
        environment.setUpDiagnostics = [] {};
    if (!environment.installPeerRequirement)
        environment.installPeerRequirement = [](platform::xpc::Listener& listener) {
            installPeerRequirement(listener);
        };
    if (!environment.exitProcess)
        environment.exitProcess = [](int status) {
            // `_exit` does not flush stdio buffers, so output still held there would be lost
            // without this call.
            std::fflush(nullptr);
            _exit(status);
        };
    if (!environment.didHandleEvent)
        environment.didHandleEvent = [] {};
    return environment;
}

} // namespace

std::shared_ptr<VeskXPCHelper> VeskXPCHelper::make(std::string serviceName, Environment environment) {
    return std::make_shared<VeskXPCHelper>(Token(), std::move(serviceName), std::move(environment));
}

std::shared_ptr<VeskXPCHelper> VeskXPCHelper::make(std::string serviceName) {
    return make(std::move(serviceName), Environment{});
}

// Use `make` to create the object: `weak_from_this` gives an empty pointer unless a `shared_ptr`
// owns the broker, and the listener would then reject each session with "broker gone".
VeskXPCHelper::VeskXPCHelper(Token, std::string serviceName, Environment environment)
    // The broker's queue runs on the IPC layer's I/O thread: every handler is short and never waits,
    // and a relayed message then crosses no thread between its arrival and its departure.
    : serviceName_(std::move(serviceName)), environment_(completed(std::move(environment))),
      queue_(queueLabel, platform::xpc::ioExecutor()) {}

// The launch task and the session handlers hold only weak pointers, so they do not delay this
// destructor. Cancelling the task ends its timeout wait early instead of leaving it asleep for the
// full period.
VeskXPCHelper::~VeskXPCHelper() {
    if (veskLaunchTimeout_)
        veskLaunchTimeout_->cancel();
    if (listener_)
        listener_->cancel();
}

// MARK: - Start-up

void VeskXPCHelper::start() {
    queue_.preconditionIsCurrent();
    helperOSLogger().log("XPCService start called");
    // Runs before the version check so that the notices below, including the one that explains a
    // skipped start, find their logging back-ends in place. The line above needs no set-up, since
    // it goes directly to unified logging.
    environment_.setUpDiagnostics();

    // On an older system the broker stays without a listener and the caller gets no error; the
    // notice is the only sign.
    if (!platform::ProcessInfo::isOperatingSystemAtLeast({14, 4, 0})) {
        log().notice("Skipping Vesk XPC helper startup because peer requirement APIs require macOS 14.4+");
        return;
    }
    if (listener_) {
        log().notice("VeskXPCHelper listener already started serviceName=" + serviceName_);
        return;
    }
    log().notice("Creating VeskXPCHelper listener serviceName=" + serviceName_);
    listener_ = makeListener();
    listener_->activate();
    helperOSLogger().log("XPCService fully initialized");
}

std::unique_ptr<platform::xpc::Listener> VeskXPCHelper::makeListener() {
    // The broker owns the listener, and the listener keeps this handler. A strong pointer here
    // would form a cycle, and the destructor that cancels the listener would never run.
    std::weak_ptr<VeskXPCHelper> weak = weak_from_this();
    auto listener = std::make_unique<platform::xpc::Listener>(
        serviceName_, queue_, [weak](platform::xpc::IncomingSessionRequest& request) {
            auto self = weak.lock();
            if (!self)
                return request.reject("broker gone");
            auto decision = self->accept(request);
            self->environment_.didHandleEvent();
            return decision;
        });
    // Newer platforms take a same-team requirement when the listener is made; ours applies the
    // same requirement through the installer on every version, before activation.
    environment_.installPeerRequirement(*listener);
    return listener;
}

// MARK: - Sessions and routing

platform::xpc::IncomingSessionRequest::Decision
VeskXPCHelper::accept(platform::xpc::IncomingSessionRequest& request) {
    queue_.preconditionIsCurrent();
    // Checked for each incoming session, before it is accepted, so a broker that outlived an
    // application update gives way at the next connection and not in the middle of a relay.
    if (shouldTerminateForNewerBuild()) {
        log().notice("Terminating VeskXPCHelper process so launchd restarts it with the newer app build.");
        environment_.exitProcess(0);
        return request.reject("terminating for a newer build"); // reached only when exit is injected
    }
    // Both handlers capture this id by value, and the session is stored under the same id below.
    // It is how a message or a close leads back to the right entry in `sessions_`, and how
    // requests remember their client.
    UUID sessionID;
    std::weak_ptr<VeskXPCHelper> weak = weak_from_this();
    auto [decision, session] = request.accept(
        [weak, sessionID](
            const platform::xpc::ReceivedMessage& message) -> std::optional<platform::xpc::EncodedMessage> {
            auto self = weak.lock();
            if (!self)
                return std::nullopt;
            self->queue_.preconditionIsCurrent();
            auto reply = self->route(message, sessionID);
            self->environment_.didHandleEvent();
            return reply;
        },
        [weak, sessionID](const platform::xpc::RichError&) {
            auto self = weak.lock();
            if (!self)
                return;
            self->queue_.preconditionIsCurrent();
            self->sessionDidClose(sessionID);
            self->environment_.didHandleEvent();
        });
    sessions_[sessionID] = std::move(session);
    return decision;
}

std::optional<platform::xpc::EncodedMessage>
VeskXPCHelper::route(const platform::xpc::ReceivedMessage& message, const UUID& sessionID) {
    // Messages carry no kind tag: the first type the message decodes as wins. Each type has one
    // required top-level key that no other type holds, so a message without it is not tried;
    // decoding would fail on the missing key all the same, only slower.
    const platform::coding::Value* tree = message.tree();
    // The `std::type_identity` argument carries the type to decode, since a lambda's template
    // parameter is awkward to name in a call. A message with only "content" fails the "version"
    // test without a decode, then is tried as a `Request`.
    auto mayDecodeAs = [tree]<typename T>(std::type_identity<T>,
                                          std::string_view requiredKey) -> std::optional<T> {
        if (!tree || !tree->isObject() || !tree->asObject().contains(requiredKey))
            return std::nullopt;
        try {
            return platform::xpc::payload::decode<T>(*tree);
        } catch (const platform::Error&) {
            // A message that has the key but does not fit the type counts as no match, so the next
            // type is tried. If none fits, `route` logs an unknown message and sends no reply.
            return std::nullopt;
        }
    };
    if (auto handshake = mayDecodeAs(std::type_identity<VeskXPC::HandshakeRequest>{}, "version")) {
        log().notice("Received VeskXPC handshake request version=" + std::to_string(handshake->version));
        // Only the handshake is answered through the return value. The other kinds return nothing
        // here, and a request's answer leaves later through `send`, once the host has responded or
        // the relay has failed.
        return platform::xpc::EncodedMessage(handshakeResponse(handshake->version));
    }
    if (auto request = mayDecodeAs(std::type_identity<Request>{}, "content")) {
        log().notice("Received VeskXPC request type=" + std::string(request->name()) +
                     " requestID=" + request->id.rawValue.uuidString());
        forwardRequestToVesk(*request, sessionID);
        return std::nullopt;
    }
    if (auto response = mayDecodeAs(std::type_identity<Response>{}, "state")) {
        log().notice("Received VeskXPC response type=" + std::string(response->name()) +
                     " requestID=" + response->id.rawValue.uuidString());
        handleVeskResponse(*response, sessionID);
        return std::nullopt;
    }
    if (auto connect = mayDecodeAs(std::type_identity<VeskXPC::Connect>{}, "deviceID")) {
        Attributes attributes;
        attributes.emplace("device_id", AttributeValue(connect->deviceID));
        // Set before `veskDidConnect`, which may forward queued requests and log a line for each
        // one.
        Log::setUserInfo(std::nullopt, std::move(attributes));
        veskDidConnect(sessionID);
        return std::nullopt;
    }
    log().error("Received unknown message");
    return std::nullopt;
}

// Checks that the application can be found before it compares versions, so a client with a wrong
// version still gets `veskUnavailable` when there is no application. If `protocolVersion` were 3,
// version 2 would give `clientNeedsUpdate`, 3 `success` and 4 `veskNeedsUpdate`.
HandshakeResponse VeskXPCHelper::handshakeResponse(std::int64_t version) const {
    auto appURL = findContainingAppURL();
    if (!appURL)
        return HandshakeResponse::veskUnavailable;
    auto bundle = platform::Bundle::at(*appURL);
    if (!bundle)
        return HandshakeResponse::veskUnavailable;
    auto identifier = bundle->bundleIdentifier();
    if (!identifier)
        return HandshakeResponse::veskUnavailable;
    if (!environment_.workspace->urlForApplicationWithBundleIdentifier(*identifier))
        return HandshakeResponse::veskUnavailable;
    if (version < protocolVersion)
        return HandshakeResponse::clientNeedsUpdate;
    if (version == protocolVersion)
        return HandshakeResponse::success;
    return HandshakeResponse::veskNeedsUpdate;
}

void VeskXPCHelper::veskDidConnect(const UUID& sessionID) {
    queue_.preconditionIsCurrent();
    // Must be set before the queue is drained, because `forwardRequestToVesk` looks the host up
    // through this id and would otherwise queue the requests again. A later connect message from
    // another session takes over the role.
    veskSession_ = sessionID;
    // Ends the launch task's wait, so it does not report a timeout for a host that has arrived.
    // The reset also lets `ensureVeskLaunch` start a new launch after this host is gone.
    if (veskLaunchTimeout_) {
        veskLaunchTimeout_->cancel();
        veskLaunchTimeout_.reset();
    }
    // The list is moved out because `forwardRequestToVesk` appends to `queuedRequests_` when it
    // finds no usable host, which would invalidate a loop over the member itself. Requests go out
    // in the order they arrived.
    auto queued = std::move(queuedRequests_);
    queuedRequests_.clear();
    for (const auto& entry : queued)
        forwardRequestToVesk(entry.request, entry.sessionID);
}

// Handles the end of a host and of a client differently. Losing the host fails the waiting
// requests of all clients; losing a client only cancels its own requests at the host.
void VeskXPCHelper::sessionDidClose(const UUID& sessionID) {
    queue_.preconditionIsCurrent();
    sessions_.erase(sessionID);
    if (veskSession_ == sessionID) {
        closeAllSessions("Vesk session disconnected");
    } else {
        // Must run before the erase below, since it finds the requests to cancel by their entries
        // in `pendingRequests_`. Requests still in the queue never reached the host, so they are
        // dropped without a cancel message.
        cancelPendingRequests(sessionID);
    }
    std::erase_if(pendingRequests_,
                  [&](const auto& entry) { return entry.second.destinationSessionID == sessionID; });
    std::erase_if(queuedRequests_, [&](const QueuedRequest& entry) { return entry.sessionID == sessionID; });
}

// MARK: - Bundles

std::optional<platform::URL> VeskXPCHelper::findContainingAppURL() const {
    auto url = environment_.mainBundleURL();
    // Climbs from the broker's own location to the nearest existing ".app" directory. From
    // "/Applications/A.app/Contents/Helpers" it passes "Helpers" and "Contents" and returns
    // "/Applications/A.app". The component count stops the climb at the root, where removing a
    // component would make no more progress.
    while (url.pathComponents().size() >= 2) {
        // With an error code, `exists` returns false for a path it cannot examine instead of
        // throwing, and the climb goes on.
        std::error_code error;
        if (url.pathExtension() == "app" && std::filesystem::exists(url.path(), error))
            return url;
        url = url.deletingLastPathComponent();
    }
    return std::nullopt;
}

// For callers that cannot go on without the application: it throws where `findContainingAppURL`
// returns nothing.
platform::URL VeskXPCHelper::containingAppURL() const {
    if (auto url = findContainingAppURL())
        return *url;
    throw fileNoSuchFileError();
}

bool VeskXPCHelper::shouldTerminateForNewerBuild() const {
    auto appURL = findContainingAppURL();
    if (!appURL)
        return false;
    auto app = platform::Bundle::at(*appURL);
    if (!app)
        return false;
    // One stamp comes from the broker's environment, the other from the application's bundle on
    // disk. Stamps are compared only for equality, so any difference counts, and if either is
    // missing the broker keeps running.
    auto own = environment_.mainBundleInfoString("VTRBuildTimestamp");
    auto theirs = app->stringForInfoDictionaryKey("VTRBuildTimestamp");
    return own && theirs && *own != *theirs;
}

// MARK: - Relay

std::shared_ptr<platform::xpc::Session> VeskXPCHelper::usableVeskSession() const {
    // The host is kept as an id and looked up on each use, so a session already removed from
    // `sessions_` yields null and not a stale pointer.
    if (!veskSession_)
        return nullptr;
    auto found = sessions_.find(*veskSession_);
    return found == sessions_.end() ? nullptr : found->second;
}

Response VeskXPCHelper::errorResponse(const VeskXPC::RequestID& id,
                                      const VeskXPC::AgentSessionID& agentSessionID,
                                      const std::string& reason) const {
    // Carries the request's own ids, so the client can match the error to its request as it would
    // a response from the host.
    return Response{id, agentSessionID, Response::State::error(VeskXPCError::connectionIssue(reason))};
}

// Has three outcomes: the request is queued and a launch ensured, it is sent and recorded as
// pending, or sending fails and the client gets an error at once. The caller sees no exception
// from a failed send.
void VeskXPCHelper::forwardRequestToVesk(const Request& request, const UUID& sessionID) {
    queue_.preconditionIsCurrent();
    auto host = usableVeskSession();
    if (!host) {
        queuedRequests_.push_back({request, sessionID});
        ensureVeskLaunch();
        return;
    }
    // Recorded before sending, so that a response the host returns at once finds its entry.
    pendingRequests_.insert_or_assign(request.id, PendingRequest{sessionID, request.agentSessionID});
    log().notice("Sending VeskXPC request type=" + std::string(request.name()) +
                 " requestID=" + request.id.rawValue.uuidString());
    try {
        host->send(request);
    } catch (const std::exception&) {
        // The host never received this request, so no response will come to remove the entry. Left
        // in place, it would get a second error from `closeAllSessions` later.
        pendingRequests_.erase(request.id);
        log().error("Failed to forward request to Vesk", withError(std::current_exception()));
        send(errorResponse(request.id, request.agentSessionID, "Failed to forward request to Vesk"),
             sessionID);
    }
}

void VeskXPCHelper::handleVeskResponse(const Response& response, const UUID& sessionID) {
    queue_.preconditionIsCurrent();
    // Only the current host may answer requests; a response from another session is dropped
    // without a log line.
    if (veskSession_ != sessionID)
        return;
    auto found = pendingRequests_.find(response.id);
    if (found == pendingRequests_.end()) {
        log().error("No pending destination for response id=" + response.id.rawValue.uuidString());
        return;
    }
    auto destination = found->second.destinationSessionID;
    send(response, destination);
    // An update is not the last word on a request, so its entry stays. For two updates and then
    // another state, all three reach the client and the third removes the entry; a further
    // response with that id is logged as having no destination.
    if (!response.state.is<Response::State::Update>())
        pendingRequests_.erase(response.id);
}

// Sends the cancel messages but leaves the entries in place; `sessionDidClose` removes them
// afterwards.
void VeskXPCHelper::cancelPendingRequests(const UUID& sessionID) {
    queue_.preconditionIsCurrent();
    std::vector<VeskXPC::RequestID> ids;
    for (const auto& [id, pending] : pendingRequests_)
        if (pending.destinationSessionID == sessionID)
            ids.push_back(id);
    for (const auto& id : ids)
        sendCancelRequestToVesk(id);
}

void VeskXPCHelper::sendCancelRequestToVesk(const VeskXPC::RequestID& requestID) {
    queue_.preconditionIsCurrent();
    auto host = usableVeskSession();
    if (!host) {
        log().notice("Skipping cancel request because Vesk session is unavailable requestID=" +
                     requestID.rawValue.uuidString());
        return;
    }
    log().notice("Sending VeskXPC cancel request for requestID=" + requestID.rawValue.uuidString());
    try {
        host->send(VeskXPC::CancelRequest{requestID});
    } catch (const std::exception&) {
        // A failed cancel is only logged, because the client that made the request has gone and
        // nobody is left to tell.
        log().error("Failed to send VeskXPC cancel request to Vesk", withError(std::current_exception()));
    }
}

// Fails each queued and pending request with `reason`, forgets the host and ends the launch task.
// The sessions themselves stay open in `sessions_`, so a client can send another request, which
// starts a new launch.
void VeskXPCHelper::closeAllSessions(const std::string& reason) {
    queue_.preconditionIsCurrent();
    log().error(reason);
    // Take the state first: sending never re-enters, but the lists must not change under the loops.
    auto queued = std::move(queuedRequests_);
    auto pending = std::move(pendingRequests_);
    queuedRequests_.clear();
    pendingRequests_.clear();
    for (const auto& entry : queued)
        send(errorResponse(entry.request.id, entry.request.agentSessionID, reason), entry.sessionID);
    for (const auto& [id, entry] : pending)
        send(errorResponse(id, entry.agentSessionID, reason), entry.destinationSessionID);
    // Without a host id the next request is queued and triggers a launch. The launch task must be
    // reset as well, because `ensureVeskLaunch` does nothing while one is set. The task may itself
    // be the caller, on failure or timeout; it then has no further work than to finish.
    veskSession_.reset();
    if (veskLaunchTimeout_) {
        veskLaunchTimeout_->cancel();
        veskLaunchTimeout_.reset();
    }
}

// Delivers relayed responses and the broker's own errors alike. A client that has already gone is
// an expected case: the response is logged and dropped. Send failures are caught here, so the
// loops in `closeAllSessions` go on to the remaining clients.
void VeskXPCHelper::send(const Response& response, const UUID& destination) {
    queue_.preconditionIsCurrent();
    auto found = sessions_.find(destination);
    if (found == sessions_.end()) {
        log().error("Failed to send response; destination session missing");
        return;
    }
    log().notice("Sending VeskXPC response type=" + std::string(response.name()) +
                 " requestID=" + response.id.rawValue.uuidString());
    try {
        found->second->send(response);
    } catch (const std::exception& failure) {
        log().error("Failed to send response", withError(std::current_exception()));
        // A client that does not read its responses would otherwise see a stream with a hole in it;
        // it is closed instead, and its session's end cancels its requests at the host.
        auto* error = dynamic_cast<const platform::xpc::RichError*>(&failure);
        // The cast gives null for other exception types. Those failures, and other kinds of
        // `RichError`, are logged and leave the session open.
        if (error && error->kind() == platform::xpc::RichError::Kind::sendQueueFull)
            found->second->cancel();
    }
}

// MARK: - Launching the agent host

void VeskXPCHelper::ensureVeskLaunch() {
    queue_.preconditionIsCurrent();
    // The stored task doubles as the mark that a launch is under way: three requests queued before
    // the host connects cause one launch and share one timeout.
    if (veskLaunchTimeout_)
        return;
    std::weak_ptr<VeskXPCHelper> weak = weak_from_this();
    // The lambda only calls the coroutine, which takes `weak` by value and so keeps its own copy
    // in its frame. Making the lambda itself a coroutine would tie the task to the lifetime of the
    // captures.
    veskLaunchTimeout_ = platform::Task<void>::spawn(queue_, [weak]() { return runLaunchTask(weak); });
}

platform::Awaitable<void> VeskXPCHelper::runLaunchTask(std::weak_ptr<VeskXPCHelper> weak) {
    std::function<void()> didHandleEvent;
    // Copies the callback while the broker is known to exist, so it can be called after the wait
    // without it. `self` goes out of scope before the wait, so the task does not keep the broker
    // alive.
    if (auto self = weak.lock())
        didHandleEvent = self->environment_.didHandleEvent;
    else
        co_return;
    co_await launchVesk(weak);
    didHandleEvent(); // also when the broker went away meanwhile: the task's end is observable
}

platform::Awaitable<void> VeskXPCHelper::launchVesk(std::weak_ptr<VeskXPCHelper> weak) {
    // The broker is taken from `weak` for each step and let go before each wait: a broker whose
    // owner is gone ends the task at the next step.
    std::optional<platform::URL> appURL;
    std::function<void(const platform::URL&, std::function<void(std::shared_ptr<const platform::Error>)>)>
        openApplication;
    platform::Clock* clock = nullptr;
    if (auto self = weak.lock()) {
        appURL = self->findContainingAppURL();
        openApplication = self->environment_.openApplication;
        clock = self->environment_.clock;
    } else {
        co_return;
    }
    if (!appURL) {
        // A cancelled task must not fail requests: cancellation means that the host connected, or
        // that the requests were already answered. This test comes before each use of
        // `closeAllSessions` in this coroutine.
        if (!co_await platform::isCancelled())
            if (auto self = weak.lock())
                self->closeAllSessions("Could not launch Ferne.");
        co_return;
    }

    // Wait for the open to complete; cancelling the task does not interrupt it.
    auto outcome = std::make_shared<std::shared_ptr<const platform::Error>>();
    auto url = *appURL;
    auto park = [openApplication, url, outcome](const platform::Resumption& resumption) {
        openApplication(url, [resumption, outcome](std::shared_ptr<const platform::Error> error) {
            *outcome = std::move(error);
            resumption.resume();
        });
    };
    std::function<void(const platform::Resumption&)> notCancellable;
    co_await platform::suspend(std::move(park), std::move(notCancellable));
    if (*outcome) {
        if (!co_await platform::isCancelled())
            if (auto self = weak.lock())
                self->closeAllSessions("Could not launch Ferne.");
        co_return;
    }

    if (co_await platform::isCancelled())
        co_return; // the host connected, or every request failed, while the application opened
    try {
        // The period starts when the open has completed, so a slow open does not use it up. The
        // host must send its connect message within this time, which cancels the task through
        // `veskDidConnect`.
        co_await platform::sleep(launchTimeout, *clock);
    } catch (...) {
        // Cancellation ends the wait early; the check below decides.
    }
    if (!co_await platform::isCancelled())
        if (auto self = weak.lock())
            self->closeAllSessions("Ferne timed out before launch");
}

} // namespace vtr
