/*
 * Hands out the stored credentials and replaces them through the authentication client when they
 * are too close to expiry or of another scope. Storage is the only place the credentials live:
 * each operation reads them afresh, and a renewal writes its result back before returning it. Both
 * credentials and renew go through sharedRenewal, which keeps one task in renewal_ under
 * renewalMutex_, and that task runs renewStored. Failures of the client and of decoding are
 * wrapped in a CredentialsManagerError that keeps the original as its cause.
 */
#include "Platform/IdentityService/CredentialsManager.h"

#include "Platform/IdentityService/IdentityServiceErrors.h"

namespace platform::identity {

namespace {

[[noreturn]] void fail(CredentialsManagerErrorKind kind, std::exception_ptr cause = nullptr) {
    throw CredentialsManagerError(kind, std::move(cause));
}

// Negative once the token has expired: an expiry at 1000 seen at 940 leaves 60, seen at 1010
// leaves -10.
double secondsLeft(const Credentials& credentials, const Date& now) {
    return credentials.expiresAt.timeIntervalSince1970() - now.timeIntervalSince1970();
}

} // namespace

std::shared_ptr<CredentialsManager>
CredentialsManager::make(std::shared_ptr<const AuthenticationClient> client, std::string storeKey,
                         std::shared_ptr<CredentialsStorage> storage, bool allowsAutoRefreshing,
                         AuthenticationClient::Now now, RenewalCheck renewalCheck) {
    // The constructor is private, which rules out make_shared. The object must be owned by a
    // shared_ptr, because sharedRenewal calls shared_from_this.
    return std::shared_ptr<CredentialsManager>(
        new CredentialsManager(std::move(client), std::move(storeKey), std::move(storage),
                               allowsAutoRefreshing, std::move(now), std::move(renewalCheck)));
}

CredentialsManager::CredentialsManager(std::shared_ptr<const AuthenticationClient> client,
                                       std::string storeKey, std::shared_ptr<CredentialsStorage> storage,
                                       bool allowsAutoRefreshing, AuthenticationClient::Now now,
                                       RenewalCheck renewalCheck)
    : client_(std::move(client)), storeKey_(std::move(storeKey)), storage_(std::move(storage)),
      allowsAutoRefreshing_(allowsAutoRefreshing), now_(std::move(now)),
      renewalCheck_(std::move(renewalCheck)) {}

bool CredentialsManager::store(const Credentials& credentials) {
    return storage_->setEntry(credentials.archivedData(), storeKey_);
}

bool CredentialsManager::clear() {
    return storage_->deleteEntry(storeKey_);
}

Credentials CredentialsManager::stored() const {
    const auto data = storage_->getEntry(storeKey_);
    if (!data)
        fail(CredentialsManagerErrorKind::noCredentials);
    try {
        return Credentials::fromArchive(*data);
    } catch (const std::exception&) {
        // An entry that does not decode counts as no credentials, but carries the decoding error
        // as cause; a missing entry has no cause.
        fail(CredentialsManagerErrorKind::noCredentials, std::current_exception());
    }
}

bool CredentialsManager::needsRenewal(const Credentials& credentials, const std::optional<std::string>& scope,
                                      std::chrono::seconds minTTL) const {
    // The bound is inclusive: with 60 seconds left, a minTTL of 60 asks for a renewal and 59 does
    // not; with 0, only an expired token does. Scopes are compared as whole texts, so the same
    // words in another order differ, and so does a requested scope when none is stored.
    return secondsLeft(credentials, now_()) <= static_cast<double>(minTTL.count()) ||
           (scope && scope != credentials.scope);
}

Awaitable<Credentials> CredentialsManager::credentials(std::optional<std::string> scope,
                                                       std::chrono::seconds minTTL, Parameters,
                                                       Headers headers) {
    auto current = stored();
    if (!needsRenewal(current, scope, minTTL))
        co_return current;
    // Without refreshing, minTTL and scope no longer count: a token with 10 seconds left is
    // returned even to a caller who asked for 60.
    if (!allowsAutoRefreshing_) {
        if (secondsLeft(current, now_()) > 0)
            co_return current;
        fail(CredentialsManagerErrorKind::noCredentials);
    }
    co_return co_await sharedRenewal(std::move(scope), minTTL, std::move(headers));
}

Awaitable<Credentials> CredentialsManager::renew(Parameters, Headers headers) {
    // No minTTL means forced: renewStored then skips its check for still usable credentials, and
    // sharedRenewal its check of the new lifetime.
    co_return co_await sharedRenewal(std::nullopt, std::nullopt, std::move(headers));
}

Awaitable<Credentials> CredentialsManager::sharedRenewal(std::optional<std::string> scope,
                                                         std::optional<std::chrono::seconds> minTTL,
                                                         Headers headers) {
    Task<Credentials> flight;
    {
        // Testing and replacing renewal_ under one lock keeps two callers from both starting a
        // task, which would send the same refresh token twice.
        std::lock_guard lock(renewalMutex_);
        if (!renewal_.isValid() || renewal_.isFinished())
            renewal_ = Task<Credentials>::spawn(
                [self = shared_from_this(), scope, minTTL, headers]() -> Awaitable<Credentials> {
                    co_return co_await self->renewStored(scope, minTTL, headers);
                });
        flight = renewal_;
    }
    // Awaited after the lock is released; the local copy stays with this flight even if a later
    // caller replaces renewal_.
    auto renewed = co_await flight.value();
    // A renewal another caller started answers this one too, unless its lifetime falls short.
    if (minTTL && secondsLeft(renewed, now_()) <= static_cast<double>(minTTL->count()))
        fail(CredentialsManagerErrorKind::largeMinTTL);
    co_return renewed;
}

Awaitable<Credentials> CredentialsManager::renewStored(std::optional<std::string> scope,
                                                       std::optional<std::chrono::seconds> minTTL,
                                                       Headers headers) {
    // Read here, inside the flight: a renewal that ended since the caller looked has stored
    // credentials that may need nothing more, and holds the only refresh token still valid.
    auto current = stored();
    if (minTTL && !needsRenewal(current, scope, *minTTL))
        co_return current;
    if (!current.refreshToken)
        fail(CredentialsManagerErrorKind::noRefreshToken);
    Credentials renewed;
    // Only the client call is inside the try, so that renewFailed stands for the request alone and
    // what renewalCheck_ throws passes through unchanged.
    try {
        renewed = co_await client_->renew(*current.refreshToken, scope, headers);
    } catch (const std::exception&) {
        fail(CredentialsManagerErrorKind::renewFailed, std::current_exception());
    }
    // Keep what the answer leaves out, as the service does not repeat it.
    if (!renewed.scope)
        renewed.scope = current.scope;
    if (!renewed.recoveryCode)
        renewed.recoveryCode = current.recoveryCode;
    // Runs after the missing fields are filled in, so the check sees exactly what would be stored.
    if (renewalCheck_)
        renewalCheck_(renewed);
    // The result is returned only once it is in storage, where the next renewal looks for its
    // refresh token.
    if (!store(renewed))
        fail(CredentialsManagerErrorKind::storeFailed);
    co_return renewed;
}

Awaitable<void> CredentialsManager::revoke(Headers headers) {
    auto current = stored();
    if (current.refreshToken) {
        // Revocation comes before deletion because the entry holds the token to revoke: after a
        // failure it is still there for another attempt.
        try {
            co_await client_->revoke(*current.refreshToken, std::move(headers));
        } catch (const std::exception&) {
            fail(CredentialsManagerErrorKind::revokeFailed, std::current_exception());
        }
    }
    if (!clear())
        fail(CredentialsManagerErrorKind::storeFailed);
}

} // namespace platform::identity
