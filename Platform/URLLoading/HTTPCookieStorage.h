#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/URL.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// One HTTP cookie (RFC 6265): what a "Set-Cookie" field or a property list made.
struct HTTPCookie {
    std::string name;
    std::string value;
    /// Lower case, without a leading dot.
    std::string domain;
    std::string path = "/";
    /// None for a session cookie, which lives as long as its storage.
    std::optional<Date> expiresDate;
    bool isSecure = false;
    bool isHTTPOnly = false;
    /// Sent only to `domain` itself, not to its subdomains (a cookie set without a Domain).
    bool isHostOnly = true;

    /// The keys of `properties` and `make`, as the cookie's property list names them.
    struct PropertyKey {
        static constexpr std::string_view name = "Name";
        static constexpr std::string_view value = "Value";
        static constexpr std::string_view domain = "Domain";
        static constexpr std::string_view path = "Path";
        /// The URL the cookie came from: its host is the domain when no domain is given.
        static constexpr std::string_view originURL = "OriginURL";
        /// Seconds since 1970.
        static constexpr std::string_view expires = "Expires";
        static constexpr std::string_view maximumAge = "Max-Age";
        /// "TRUE" or "FALSE".
        static constexpr std::string_view secure = "Secure";
        static constexpr std::string_view httpOnly = "HttpOnly";
    };
    using Properties = std::map<std::string, std::string, std::less<>>;

    /// A cookie from its properties: a name, a value and a domain (or an origin URL with a host)
    /// are needed; a domain starting with "." also reaches the subdomains; the path defaults to "/";
    /// "Max-Age" wins over "Expires". None when something needed is missing or malformed.
    static std::optional<HTTPCookie> make(const Properties& properties, Date now = Date());
    /// The properties that `make` reads back into this cookie.
    Properties properties() const;

    /// The cookies that the "Set-Cookie" fields `lines` set for a response from `url`, by RFC 6265
    /// section 5.2 and 5.3: a Domain must cover the URL's host (an IP address takes none), a
    /// Secure cookie comes only over https, a missing or relative Path takes the URL's directory.
    /// Malformed fields, and names and values over 4096 bytes together, set nothing.
    static std::vector<HTTPCookie> cookies(const std::vector<std::string>& lines, const URL& url,
                                           Date now = Date());

    /// "name=value; name=value" for a "Cookie" field.
    static std::string cookieHeader(const std::vector<HTTPCookie>& cookies);

    /// Whether this cookie goes with a request to `url` at `now`: the host matches the domain
    /// (exactly for a host-only cookie), the path is within the cookie's, https for a secure one,
    /// not expired.
    bool matches(const URL& url, Date now = Date()) const;
    bool isExpired(Date now = Date()) const {
        return expiresDate && expiresDate->timeIntervalSince(now) <= 0;
    }

    friend bool operator==(const HTTPCookie&, const HTTPCookie&) = default;
};

/// The cookies of URL sessions, in memory. A session applies its configuration's storage: every
/// request without a "Cookie" field of its own gets one from the storage, and every response's
/// "Set-Cookie" fields (redirects included) go into it. Any thread may use it.
class HTTPCookieStorage {
public:
    /// The process-wide storage that `URLSessionConfiguration::defaultConfiguration()` hands out,
    /// so that the sessions made from default configurations share their cookies.
    static const std::shared_ptr<HTTPCookieStorage>& shared();

    /// The cookies for a request to `url`, longest path first, then oldest first.
    std::vector<HTTPCookie> cookies(const URL& url) const;
    std::vector<HTTPCookie> allCookies() const;
    /// Stores the cookie, replacing one of the same name, domain and path; an expired cookie
    /// removes that one instead.
    void setCookie(const HTTPCookie& cookie);
    /// Stores what the "Set-Cookie" fields of a response from `url` set.
    void setCookies(const std::vector<std::string>& setCookieLines, const URL& url);
    /// Removes the cookie of that name, domain and path.
    void deleteCookie(const HTTPCookie& cookie);

private:
    struct Stored {
        HTTPCookie cookie;
        std::uint64_t created;
    };
    mutable std::mutex mutex_;
    std::vector<Stored> cookies_;
    std::uint64_t nextCreated_ = 0;
};

} // namespace platform
