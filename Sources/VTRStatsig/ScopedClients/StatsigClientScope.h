#pragma once

#include "VTRStatsig/StatsigServiceUser.h"

#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace vtr {

/// Which per-scope flag client a user gets: the one signed-out client, or one client per pair
/// of user id and account id.
class StatsigClientKey {
public:
    struct LoggedIn {
        std::string userID;
        std::string accountID;
        friend bool operator==(const LoggedIn&, const LoggedIn&) = default;
    };

    static StatsigClientKey loggedOut() { return StatsigClientKey(std::monostate{}); }
    static StatsigClientKey loggedIn(std::string userID, std::string accountID) {
        return StatsigClientKey(LoggedIn{std::move(userID), std::move(accountID)});
    }

    /// The user and account of a `loggedIn` key; null for `loggedOut`.
    const LoggedIn* loggedInPair() const { return std::get_if<LoggedIn>(&value_); }
    bool isLoggedOut() const { return std::holds_alternative<std::monostate>(value_); }

    /// What keeps the client's cache apart from the other clients': "<user id>.<account id>", or
    /// "logged_out" shared by every signed-out scope.
    std::string cacheKey() const;

    friend bool operator==(const StatsigClientKey&, const StatsigClientKey&) = default;
    std::size_t hashValue() const;

private:
    explicit StatsigClientKey(std::variant<std::monostate, LoggedIn> value) : value_(std::move(value)) {}
    std::variant<std::monostate, LoggedIn> value_;
};

/// A client key with the user the client is made for. Made only by the three factories, which
/// report a user that does not fit its scope through the "statsig" log and go on.
struct StatsigClientScope {
    StatsigClientKey key;
    std::optional<StatsigServiceUser> serviceUser;

    /// The signed-out scope with `serviceUser` unchanged; a user with an account id is reported
    /// first ("Logged-out Statsig clients should not have an account ID.").
    static StatsigClientScope loggedOut(std::optional<StatsigServiceUser> serviceUser);
    /// The scope of the user's id and account id. Without an account id, or with one but without a
    /// user id, the failure is reported and the user gets the signed-out key, unchanged.
    static StatsigClientScope loggedIn(StatsigServiceUser serviceUser);
    /// `loggedIn` for a user with an account id, `loggedOut` for any other user or none.
    static StatsigClientScope from(std::optional<StatsigServiceUser> serviceUser);

private:
    StatsigClientScope(StatsigClientKey key, std::optional<StatsigServiceUser> serviceUser)
        : key(std::move(key)), serviceUser(std::move(serviceUser)) {}
};

} // namespace vtr

template <>
struct std::hash<vtr::StatsigClientKey> {
    std::size_t operator()(const vtr::StatsigClientKey& key) const noexcept { return key.hashValue(); }
};
