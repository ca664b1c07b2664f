/*
 * Runs a sign-in with the authorization code flow and trades the code for credentials.
 * WebAuth::run builds the page's URL, puts a Transaction into a process-wide slot, starts the user
 * agent and suspends. The redirect, the agent's completion, cancelInProgress and cancellation of
 * the awaiting task all end in Transaction::finish, where the first one decides the outcome. The
 * coroutine then wakes, frees the slot, cancels the agent and either throws or exchanges the code.
 */
#include "Platform/IdentityService/WebAuth.h"

#include "Platform/AppKit/Workspace.h"
#include "Platform/Concurrency/Suspension.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/IdentityService/JWT.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <variant>

namespace platform::identity {

namespace {

// Base64url packs 6 bits into a character, so 32 bytes (256 bits) give 43 characters without
// padding. A failing generator throws, so the zeroed array is not used as randomness.
std::string randomText() {
    std::array<std::uint8_t, 32> entropy{};
    if (RAND_bytes(entropy.data(), static_cast<int>(entropy.size())) != 1)
        throw std::runtime_error("No random bytes for an authorization");
    return base64URLEncoded(entropy);
}

/// One authorization in progress: what its redirect must carry and how it ended.
struct Transaction {
    using Outcome = std::variant<std::string, WebAuthError>; // the code, or why it failed

    Transaction(std::string state, URL redirect) : state(std::move(state)), redirect(std::move(redirect)) {}

    const std::string state;
    const URL redirect;
    std::shared_ptr<WebAuthUserAgent> agent;

    /// Ends the transaction with `outcome` unless it has ended; true when this call ended it.
    bool finish(Outcome outcome) {
        // Copied out under the lock and resumed after it: the woken coroutine calls outcome, which
        // takes the same mutex.
        std::optional<Resumption> wake;
        {
            std::lock_guard lock(mutex);
            if (ended)
                return false;
            ended = std::move(outcome);
            wake = waiter;
        }
        if (wake)
            wake->resume();
        return true;
    }
    /// Keeps the awaiting coroutine's handle, waking it at once when the transaction has ended.
    void park(const Resumption& resumption) {
        {
            std::lock_guard lock(mutex);
            // Storing the handle and checking ended under one lock closes the race with finish. If
            // finish came first it found no waiter, so this call does the waking; if park came
            // first, finish sees the handle.
            waiter = resumption;
            if (!ended)
                return;
        }
        resumption.resume();
    }
    // Call only after the wake-up: ended is dereferenced unchecked, and it is set before finish or
    // park resumes the coroutine.
    Outcome outcome() {
        std::lock_guard lock(mutex);
        return *ended;
    }

private:
    std::mutex mutex;
    std::optional<Resumption> waiter;
    std::optional<Outcome> ended;
};

/// The process's one authorization in progress.
Locked<std::shared_ptr<Transaction>>& current() {
    static Locked<std::shared_ptr<Transaction>> transaction;
    return transaction;
}

/// Takes `transaction` out of the slot when it is still the one there.
void release(const std::shared_ptr<Transaction>& transaction) {
    current().withLock([&](std::shared_ptr<Transaction>& slot) {
        // The comparison matters because cancelInProgress empties the slot before the cancelled
        // run wakes. A new authorization may have registered by then, and the old run must not
        // remove it.
        if (slot == transaction)
            slot.reset();
    });
}

// Opens the page in the user's browser and reports only a failure to open it. The completion sits
// in a shared locked slot, so the opener's callback can still reach it when the agent itself is
// gone.
class SystemBrowserUserAgent final : public WebAuthUserAgent {
public:
    SystemBrowserUserAgent(URL url, WebAuthCompletion completion)
        : url_(std::move(url)),
          completion_(std::make_shared<Locked<WebAuthCompletion>>(std::move(completion))) {}

    void start() override {
        appkit::Workspace::shared().open(url_, [completion =
                                                    completion_](std::shared_ptr<const Error> error) {
            if (!error)
                return;
            // Taking the completion out leaves an empty function, so it runs at most once. It is
            // called outside the lock because it can lead run to call cancel, which locks the same
            // slot.
            auto call =
                completion->withLock([](WebAuthCompletion& slot) { return std::exchange(slot, nullptr); });
            if (call)
                call(WebAuthError(WebAuthErrorKind::other,
                                  std::make_exception_ptr(
                                      GenericError(error->domain(), error->code(), error->description()))));
        });
    }
    void cancel() override {
        completion_->withLock([](WebAuthCompletion& slot) { slot = nullptr; });
    }

private:
    URL url_;
    std::shared_ptr<Locked<WebAuthCompletion>> completion_;
};

} // namespace

PKCE PKCE::generate() {
    auto verifier = randomText();
    auto challenge = challengeOf(verifier);
    return PKCE{std::move(verifier), std::move(challenge)};
}

// Hashes the verifier's characters, not the 32 bytes they encode, as S256 requires. The 32-byte
// digest again gives 43 characters.
std::string PKCE::challengeOf(const std::string& verifier) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64URLEncoded(digest);
}

std::string randomURLSafeText() {
    return randomText();
}

WebAuthUserAgentFactory systemBrowserUserAgent() {
    return [](const URL& url, WebAuthCompletion completion) -> std::shared_ptr<WebAuthUserAgent> {
        return std::make_shared<SystemBrowserUserAgent>(url, std::move(completion));
    };
}

WebAuth::WebAuth(std::string clientID, URL host, std::shared_ptr<URLSession> session)
    : clientID_(std::move(clientID)), host_(std::move(host)), session_(std::move(session)) {}

WebAuth& WebAuth::logging(std::shared_ptr<IdentityServiceLogger> logger) {
    logger_ = std::move(logger);
    return *this;
}
WebAuth& WebAuth::issuer(std::string issuer) {
    issuer_ = std::move(issuer);
    return *this;
}
WebAuth& WebAuth::provider(WebAuthUserAgentFactory factory) {
    provider_ = std::move(factory);
    return *this;
}
WebAuth& WebAuth::connection(std::string connection) {
    connection_ = std::move(connection);
    return *this;
}
WebAuth& WebAuth::authorizeURL(URL url) {
    authorizeURL_ = std::move(url);
    return *this;
}
WebAuth& WebAuth::scope(std::string scope) {
    scope_ = std::move(scope);
    return *this;
}
WebAuth& WebAuth::audience(std::string audience) {
    audience_ = std::move(audience);
    return *this;
}
WebAuth& WebAuth::parameters(std::map<std::string, std::string> parameters) {
    for (auto& [key, value] : parameters)
        parameters_.insert_or_assign(key, std::move(value));
    return *this;
}
WebAuth& WebAuth::redirectURL(URL url) {
    redirectURL_ = std::move(url);
    return *this;
}
WebAuth& WebAuth::clock(AuthenticationClient::Now now) {
    now_ = std::move(now);
    return *this;
}

// Takes the client by value so that the coroutine's frame owns it: the WebAuth that start was
// called on may be changed or destroyed while this one is suspended.
Awaitable<Credentials> WebAuth::run(WebAuth client) {
    const WebAuth& self = client;
    if (!self.redirectURL_)
        throw WebAuthError(WebAuthErrorKind::other, std::make_exception_ptr(GenericError(
                                                        "IdentityService.WebAuth", 1, "No redirect URL")));
    const auto pkce = PKCE::generate();
    const auto nonce = randomText();
    auto transaction = std::make_shared<Transaction>(randomText(), *self.redirectURL_);

    // The page's query: the caller's parameters first, then the protocol's, which win.
    std::map<std::string, std::string> query = self.parameters_;
    if (self.connection_)
        query["connection"] = *self.connection_;
    if (self.audience_)
        query["audience"] = *self.audience_;
    // Assigned even when no scope was set, so a "scope" given through parameters is replaced by
    // "openid". A "connection" or "audience" given there survives unless its own setter was used.
    query["scope"] = self.scope_.value_or("openid");
    query["client_id"] = self.clientID_;
    query["response_type"] = "code";
    query["redirect_uri"] = self.redirectURL_->absoluteString();
    query["state"] = transaction->state;
    query["nonce"] = nonce;
    query["code_challenge"] = pkce.challenge;
    query["code_challenge_method"] = "S256";
    boost::urls::url page(self.authorizeURL_
                              ? self.authorizeURL_->absoluteString()
                              : self.host_.appendingPathComponent("authorize").absoluteString());
    // A parameter of the same name already in the authorize URL is replaced and its others stay: a
    // page ending in ?lang=en&state=x keeps lang but gets the transaction's state.
    for (const auto& [key, value] : query)
        page.params().set(key, value);
    const auto pageURL = *URL::fromString(std::string(page.buffer()));

    const auto factory = self.provider_ ? self.provider_ : systemBrowserUserAgent();
    // The completion holds the transaction weakly because the transaction owns the agent and the
    // agent may own the completion; a strong pointer could make a cycle that is never freed.
    transaction->agent = factory(pageURL, [weak = std::weak_ptr<Transaction>(transaction)](
                                              std::optional<WebAuthError> error) {
        if (auto alive = weak.lock()) {
            // An agent that finished without the redirect having been taken brought no code.
            alive->finish(error ? std::move(*error) : WebAuthError(WebAuthErrorKind::noAuthorizationCode));
            release(alive);
        }
    });
    // The agent is made before the transaction is visible: resume and cancelInProgress read it.
    const bool registered = current().withLock([&](std::shared_ptr<Transaction>& slot) {
        if (slot)
            return false;
        slot = transaction;
        return true;
    });
    if (!registered)
        throw WebAuthError(WebAuthErrorKind::transactionActiveAlready);

    if (self.logger_)
        self.logger_->trace(pageURL, std::string("authorize"));
    // Started only after registering, so that a redirect arriving at once finds its transaction in
    // the slot.
    transaction->agent->start();

    auto park = [transaction](const Resumption& resumption) { transaction->park(resumption); };
    // The handle passed in is not needed: finish wakes the one that park stored, and if
    // cancellation comes before park, park wakes it. When the transaction has already ended, the
    // earlier outcome stands.
    std::function<void(const Resumption&)> onCancel = [transaction](const Resumption&) {
        transaction->finish(WebAuthError(WebAuthErrorKind::userCancelled));
    };
    co_await suspend(std::move(park), std::move(onCancel));
    // Frees the slot before the exchange, so another authorization can start while this one still
    // waits for its credentials.
    release(transaction);
    // Reached on every ending, also after the agent's own completion or a cancel from
    // cancelInProgress, so an agent must accept cancel after it has finished and more than once.
    transaction->agent->cancel();

    auto outcome = transaction->outcome();
    if (auto* error = std::get_if<WebAuthError>(&outcome))
        throw *error;

    AuthenticationClient exchanger(self.clientID_, self.host_, self.session_, self.now_);
    exchanger.setLogger(self.logger_);
    exchanger.setIssuer(self.issuer_);
    std::exception_ptr failure;
    std::optional<Credentials> credentials;
    try {
        credentials = co_await exchanger.codeExchange(std::get<std::string>(outcome), pkce.verifier,
                                                      self.redirectURL_->absoluteString(), nonce);
    } catch (const WebAuthError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw WebAuthError(WebAuthErrorKind::other, failure);
    co_return std::move(*credentials);
}

bool WebAuth::resume(const URL& url) {
    const auto transaction = current().load();
    if (!transaction)
        return false;
    const auto parsed = boost::urls::parse_uri(url.absoluteString());
    const auto expected = boost::urls::parse_uri(transaction->redirect.absoluteString());
    // Compared in encoded form, leaving out query and fragment: with a redirect path of /done, a
    // URL with /done?code=c goes on, while one with /done/ is turned down.
    if (!parsed || !expected || parsed->scheme() != expected->scheme() ||
        parsed->encoded_host_and_port() != expected->encoded_host_and_port() ||
        parsed->encoded_path() != expected->encoded_path())
        return false;
    const auto params = parsed->params();
    const auto state = params.find("state");
    // A wrong or absent state leaves the transaction running, so a stray redirect does not end it
    // and the expected one can still arrive.
    if (state == params.end() || !(*state).has_value || (*state).value != transaction->state)
        return false;
    Transaction::Outcome outcome = WebAuthError(WebAuthErrorKind::noAuthorizationCode);
    // An empty code counts as none, and a usable code wins over an error parameter in the same
    // redirect.
    if (const auto code = params.find("code");
        code != params.end() && (*code).has_value && !(*code).value.empty())
        outcome = std::string((*code).value);
    else if (params.find("error") != params.end())
        // The page's refusal; its text is the service's, so only its presence is kept.
        outcome = WebAuthError(WebAuthErrorKind::other,
                               std::make_exception_ptr(GenericError("IdentityService.Authorize", 1,
                                                                    "The authorize page answered an error")));
    if (!transaction->finish(std::move(outcome)))
        return false;
    release(transaction);
    return true;
}

void WebAuth::cancelInProgress() {
    const auto transaction =
        current().withLock([](std::shared_ptr<Transaction>& slot) { return std::exchange(slot, nullptr); });
    // The agent is cancelled here only when this call ended the transaction; after any other
    // ending run cancels it on waking.
    if (transaction && transaction->finish(WebAuthError(WebAuthErrorKind::userCancelled)) &&
        transaction->agent)
        transaction->agent->cancel();
}

} // namespace platform::identity
