/*
 * Signs the app in with an ID token that another app left in the shared keychain. The public call
 * hops to the main queue, where a session that already holds a token ends the work early.
 * Otherwise the token is read through the provider, exchanged at the token endpoint, and the
 * answer is stored in a session once its access token has named a user. Trouble while reading is
 * recorded in `getIDToken` and reaches the flow as an empty optional; trouble from the exchange
 * onwards is gathered in one catch, recorded once and rethrown unchanged.
 */
#include "Auth/Exchange/IDTokenExchangeService.h"

#include "Auth/Auth.h"
#include "Auth/AuthConstants.h"
#include "Auth/AuthError.h"
#include "Auth/CredentialsStorage.h"
#include "BuildInfo/BuildInfo.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/TypeName.h"
#include "Platform/IdentityService/AuthenticationClient.h"
#include "Platform/IdentityService/Credentials.h"

namespace vtr {

namespace {

constexpr const char* kFile = "Auth/IDTokenExchangeService";
constexpr const char* kAuthenticate = "authenticateUsingIDTokenExchangeIfNeeded(sourceBundleIdentifier:)";
constexpr const char* kGetIDToken = "getIDToken(sourceBundleIdentifier:)";

LogCallSite siteOf(const char* function) {
    // The line is given as 0, so records are told apart by file and function name alone.
    return LogCallSite(SourceLocation{kFile, 0, function});
}

/// "error.type" (the error's type without its module), "error.domain" and "error.code" as the
/// error bridges.
StatscTagDictionary errorTags(const std::exception_ptr& error) {
    // Stays "Error" when the thrown object does not derive from `std::exception`; the second
    // handler swallows it so that the tags are still built.
    std::string type = "Error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // `typeid` on a reference to a polymorphic class gives the dynamic type, so a derived
        // error is named although it is caught as its base.
        type = platform::unqualifiedTypeName(typeid(e));
    } catch (...) {
    }
    const LoggedError bridged(error);
    return {{"error.type", statsc::TagValue(type)},
            {"error.domain", statsc::TagValue(bridged.domain())},
            {"error.code", statsc::TagValue(static_cast<std::int64_t>(bridged.code()))}};
}

} // namespace

DefaultConvoraIDTokenProvider::DefaultConvoraIDTokenProvider(
    std::shared_ptr<platform::security::KeychainStorage> storage)
    : storage_(std::move(storage)) {}

std::optional<std::string>
DefaultConvoraIDTokenProvider::idToken(const std::string& sourceBundleIdentifier) const {
    const platform::security::Keychain keychain(
        {.service = sourceBundleIdentifier + ".auth",
         .accessGroup = BuildInfo::keychainAccessGroup(BuildInfo::application()),
         .accessibility = platform::security::KeychainAccessibility::afterFirstUnlock,
         .synchronizable = false,
         .useDataProtectionKeychain = false},
        storage_);
    // Errors from this read or from the archive reader are not caught here; `getIDToken` turns
    // them into a record and an empty result.
    const auto data = keychain.data(itemKey);
    if (data.empty())
        return std::nullopt;
    return platform::identity::Credentials::fromArchive(data).idToken;
}

DefaultIDTokenExchangeService::DefaultIDTokenExchangeService(
    std::shared_ptr<Auth> auth, AuthFactory authForCredentialsStorageFactory,
    std::shared_ptr<const BackendEnvironmentProviding> backendEnvironmentProvider,
    std::shared_ptr<const IDTokenProviding> idTokenProvider, Log log,
    std::shared_ptr<IDTokenExchangeServiceAPI> tokenExchangeAPI)
    : auth_(std::move(auth)), authForCredentialsStorageFactory_(std::move(authForCredentialsStorageFactory)),
      backendEnvironmentProvider_(std::move(backendEnvironmentProvider)),
      idTokenProvider_(std::move(idTokenProvider)), log_(std::move(log)),
      tokenExchangeAPI_(std::move(tokenExchangeAPI)) {}

void DefaultIDTokenExchangeService::count(const char* metric, StatscTagDictionary tags,
                                          const char* function) const {
    // The call site is the caller's function, not `count`, so each counter is filed under the
    // method that decided the outcome.
    log_.count(metric, 1, "ios.", std::move(tags), {.logToConsole = true}, true, siteOf(function));
}

platform::Awaitable<UserID>
DefaultIDTokenExchangeService::authenticateUsingIDTokenExchangeIfNeeded(std::string sourceBundleIdentifier) {
    // The identifier moves into the closure and is copied again into the by-value parameter of
    // `authenticateOnMainQueue`, so that coroutine's frame owns its own string across every
    // suspension.
    auto onMain = [this, source = std::move(sourceBundleIdentifier)]() -> platform::Awaitable<UserID> {
        co_return co_await authenticateOnMainQueue(source);
    };
    auto task = platform::Task<UserID>::spawn(platform::MainQueue::shared(), std::move(onMain));
    co_return co_await task.value();
}

platform::Awaitable<UserID>
DefaultIDTokenExchangeService::authenticateOnMainQueue(std::string sourceBundleIdentifier) {
    // Only a token state ends the call here; a state that is not known yet and a signed-out state
    // both go on to the exchange.
    if (const auto state = auth_->authState(); state && state->isToken()) {
        log_.info("IDTokenExchangeService: Already logged in", {}, siteOf(kAuthenticate));
        count("id_token_exchange.skipped", {{"reason", statsc::TagValue("already_logged_in")}},
              kAuthenticate);
        // The skip is recorded before this check, so a session without a user counts as skipped
        // and still throws.
        auto user = auth_->userID();
        if (!user)
            throw AuthError(AuthError::Case::missingUserID);
        co_return *user;
    }
    // `getIDToken` has already logged and counted the reason, so the throw below adds no record.
    // "request_started" is counted only with a token in hand, which means "failed" can appear
    // without it.
    const auto idToken = getIDToken(sourceBundleIdentifier);
    if (!idToken)
        throw AuthError(AuthError::Case::missingRefreshToken);
    count("id_token_exchange.request_started", {}, kAuthenticate);

    std::exception_ptr failure;
    // Set as the last step of the try block, so without a failure it holds a value and the final
    // dereference is valid.
    std::optional<UserID> user;
    try {
        // The production environment is the only one; its identity service is a setting.
        (void)backendEnvironmentProvider_->backendEnvironment();
        const auto settings = platform::identity::IdentityServiceSettings::fromEnvironment();
        if (!settings.identityHost)
            throw platform::GenericError("Auth.Configuration", 1,
                                         "No identity service is configured (FERNE_IDENTITY_HOST_URL)");
        // The leading slash is cut off before the path is appended: "/oauth/token" becomes
        // "oauth/token".
        const auto endpoint = settings.identityHost->appendingPath(
            std::string(platform::identity::AuthenticationClient::tokenPath).substr(1));
        IDTokenExchangeRequest request;
        request.clientId = settings.clientID;
        request.subjectToken = *idToken;
        request.scope = Constants::Auth::scopes();
        // Sent from the shared executor: the main queue goes on meanwhile.
        auto exchanging = [api = tokenExchangeAPI_, request = std::move(request),
                           endpoint]() mutable -> platform::Awaitable<IDTokenExchangeResponse> {
            // The closure holds its own reference to the API object and is `mutable` so that the
            // request can be moved out; it can therefore run only once.
            co_return co_await api->exchangeIDToken(std::move(request), endpoint);
        };
        auto exchange = platform::Task<IDTokenExchangeResponse>::spawn(std::move(exchanging));
        const auto answer = co_await exchange.value();

        platform::identity::Credentials credentials;
        credentials.accessToken = answer.accessToken;
        credentials.tokenType = answer.tokenType;
        credentials.idToken = answer.idToken;
        credentials.refreshToken = answer.refreshToken;
        // The answer gives a lifetime in seconds, the store wants a point in time: 3600 becomes
        // one hour after the answer was handled, not after the request was sent.
        credentials.expiresAt = platform::Date().addingTimeInterval(static_cast<double>(answer.expiresIn));

        // The user is read before anything is stored, whichever session stores: credentials
        // without one never become a session.
        const auto identity = accessTokenIdentity(credentials);
        // A token that cannot be decoded and one that names no user end the same way. The throw is
        // inside the try block, so it is logged and counted like a failed exchange.
        if (!identity || !identity->userID)
            throw AuthError(AuthError::Case::missingUserID);
        const UserID newUser(*identity->userID);
        // An empty factory means the service's own session. The local pointer keeps a session made
        // by the factory alive until the store has finished.
        const auto storing =
            authForCredentialsStorageFactory_ ? authForCredentialsStorageFactory_(newUser) : auth_;
        auto replacing = storing->replaceTokens(std::move(credentials));
        co_await std::move(replacing);
        user = newUser;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log_.error("IDTokenExchangeService: Token exchange or store credentials failed",
                   {.error = LoggedError(failure),
                    .attributes = Attributes{{"source_bundle_identifier", sourceBundleIdentifier}}},
                   siteOf(kAuthenticate));
        auto tags = errorTags(failure);
        // `errorTags` uses only "error." keys, so "reason" cannot collide with them.
        tags.emplace("reason", statsc::TagValue("token_exchange_or_store_credentials_failed"));
        count("id_token_exchange.failed", std::move(tags), kAuthenticate);
        std::rethrow_exception(failure);
    }
    log_.info("IDTokenExchangeService: Token exchange succeeded", {}, siteOf(kAuthenticate));
    count("id_token_exchange.succeeded", {}, kAuthenticate);
    co_return *user;
}

std::optional<std::string>
DefaultIDTokenExchangeService::getIDToken(const std::string& sourceBundleIdentifier) const {
    std::optional<std::string> token;
    try {
        token = idTokenProvider_->idToken(sourceBundleIdentifier);
    } catch (...) {
        const auto failure = std::current_exception();
        log_.error("IDTokenExchangeService: Failed to get token from bundle",
                   {.error = LoggedError(failure),
                    .attributes = Attributes{{"source_bundle_identifier", sourceBundleIdentifier}}},
                   siteOf(kGetIDToken));
        auto tags = errorTags(failure);
        tags.emplace("reason", statsc::TagValue("failed_to_read_id_token"));
        count("id_token_exchange.failed", std::move(tags), kGetIDToken);
        // The caller cannot tell a failed read from a missing token; only the "reason" tag does,
        // "failed_to_read_id_token" here and "missing_id_token" below.
        return std::nullopt;
    }
    // An absent token is a warning rather than an error, though it raises the same "failed"
    // counter.
    if (!token) {
        log_.warn("IDTokenExchangeService: No ID token available",
                  {.attributes = Attributes{{"source_bundle_identifier", sourceBundleIdentifier}}},
                  siteOf(kGetIDToken));
        count("id_token_exchange.failed", {{"reason", statsc::TagValue("missing_id_token")}}, kGetIDToken);
    }
    return token;
}

} // namespace vtr
