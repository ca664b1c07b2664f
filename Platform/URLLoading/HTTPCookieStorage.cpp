/*
 * Turns Set-Cookie lines and property tables into cookies, and keeps a mutex-guarded store that
 * picks the ones to send with a request. A response's lines are parsed against the URL they came
 * from, and each cookie that survives is stored, replaces one of the same identity or, when
 * already expired, removes it. A lookup matches host, path, scheme and expiry against the request
 * URL and returns copies in sending order, ready to be joined into a header. Hosts and domains are
 * lowercased on the way in, since the matching helpers compare them byte by byte.
 */
#include "Platform/URLLoading/HTTPCookieStorage.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

namespace platform {

namespace {

// Limits name and value added together, in bytes; attributes don't count. A pair of exactly 4096
// bytes is still accepted.
constexpr std::size_t maximumNameAndValueSize = 4096;

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can take on non-ASCII bytes.
std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Returns a view into the caller's characters, so the text must outlive the result. Text of blanks
// alone gives an empty view; inner blanks stay, so " a b " gives "a b".
std::string_view trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A check of form only: a colon marks IPv6, since a host name without its port has none, and
// digits and dots alone mark IPv4. Numbers aren't range-checked.
bool isIPAddress(std::string_view host) {
    return host.find(':') != std::string_view::npos ||
           (!host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
           }));
}

// Drops the brackets around an IPv6 literal, so "[::1]" becomes "::1" and compares equal to a
// domain stored the same way.
std::string hostOf(const URL& url) {
    std::string host = lowercased(url.host());
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

// RFC 6265 section 5.1.3.
bool domainMatches(std::string_view host, std::string_view domain) {
    if (host == domain)
        return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.' && !isIPAddress(host);
}

// RFC 6265 section 5.1.4.
bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath)
        return true;
    // Past the equality test a request path with this prefix is longer than the cookie path, so
    // the index stays in range. Cookie path "/app" covers "/app/x" but not "/apple"; "/app/"
    // already ends at a segment border.
    return requestPath.starts_with(cookiePath) &&
           (cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/');
}

// The directory of the request path, without its final slash: "/a/b" gives "/a", "/a/b/" gives
// "/a/b", and "/a" gives "/".
std::string defaultPath(const URL& url) {
    const std::string path = url.path();
    if (path.empty() || path.front() != '/')
        return "/";
    const auto last = path.rfind('/');
    return last == 0 ? "/" : path.substr(0, last);
}

// The whole text must be one int: empty text, trailing characters as in "12x" and overflow all
// give nullopt. A leading minus is accepted, a plus isn't.
std::optional<int> number(std::string_view digits) {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// The cookie-date algorithm of RFC 6265 section 5.1.1.
std::optional<Date> parseCookieDate(std::string_view text) {
    // The colon (0x3A) is left out of the delimiters so that a time stays one token; the hyphen is
    // in, so "06-Nov-94" splits into three.
    auto isDelimiter = [](unsigned char c) {
        return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
               (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    };
    // Each field is filled by the first token that fits it and then left alone. In "Sun, 06 Nov
    // 1994 08:49:37 GMT", "Sun" fits nothing, "06" is the day, "Nov" the month, "1994" the year,
    // the next token the time, and "GMT" is passed over.
    std::optional<int> hour, minute, second, day, month, year;
    std::size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && isDelimiter(static_cast<unsigned char>(text[position])))
            ++position;
        std::size_t end = position;
        while (end < text.size() && !isDelimiter(static_cast<unsigned char>(text[end])))
            ++end;
        const std::string_view token = text.substr(position, end - position);
        position = end;
        if (token.empty())
            continue;
        auto leadingDigits = [](std::string_view t) {
            std::size_t n = 0;
            while (n < t.size() && std::isdigit(static_cast<unsigned char>(t[n])))
                ++n;
            return n;
        };
        if (!hour) {
            // hms-time: 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT, then anything not a digit.
            std::string_view rest = token;
            std::optional<int> parts[3];
            bool ok = true;
            for (int i = 0; i < 3 && ok; ++i) {
                const auto n = leadingDigits(rest);
                ok = n >= 1 && n <= 2;
                if (ok) {
                    parts[i] = number(rest.substr(0, n));
                    rest.remove_prefix(n);
                    if (i < 2) {
                        ok = !rest.empty() && rest.front() == ':';
                        if (ok)
                            rest.remove_prefix(1);
                    }
                }
            }
            if (ok) {
                hour = parts[0];
                minute = parts[1];
                second = parts[2];
                continue;
            }
        }
        const auto digits = leadingDigits(token);
        // Day is tried before year, so the first number of one or two digits is the day, and a
        // two-digit year is recognised only after it.
        if (!day && digits >= 1 && digits <= 2) {
            day = number(token.substr(0, digits));
            continue;
        }
        if (!month && token.size() >= 3) {
            static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
            // Three letters decide, so "November" works as well as "Nov".
            const std::string prefix = lowercased(token.substr(0, 3));
            const auto found = std::find(std::begin(months), std::end(months), prefix);
            if (found != std::end(months)) {
                month = static_cast<int>(found - std::begin(months)) + 1;
                continue;
            }
        }
        if (!year && digits >= 2 && digits <= 4) {
            year = number(token.substr(0, digits));
            continue;
        }
    }
    if (!hour || !minute || !second || !day || !month || !year)
        return std::nullopt;
    // Two-digit years are widened before the range check, which would refuse them: 94 becomes 1994
    // and 37 becomes 2037.
    if (*year >= 70 && *year <= 99)
        *year += 1900;
    else if (*year >= 0 && *year <= 69)
        *year += 2000;
    if (*day < 1 || *day > 31 || *year < 1601 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    // tm counts years from 1900 and months from 0. timegm reads the fields as UTC, so the
    // machine's time zone has no effect.
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    return Date::fromTimeIntervalSince1970(static_cast<double>(::timegm(&parts)));
}

// The key under which the store holds one cookie. The value, the flags and isHostOnly aren't part
// of it, so a host-only cookie and a domain-wide one with equal name, domain and path replace each
// other.
bool sameIdentity(const HTTPCookie& a, const HTTPCookie& b) {
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

} // namespace

// Builds a cookie from a property table, or gives nullopt when a required entry is missing or a
// number doesn't parse. The value must be present but may be empty.
std::optional<HTTPCookie> HTTPCookie::make(const Properties& properties, Date now) {
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        const auto found = properties.find(key);
        return found != properties.end() ? std::optional(found->second) : std::nullopt;
    };
    HTTPCookie cookie;
    const auto name = text(PropertyKey::name);
    const auto value = text(PropertyKey::value);
    if (!name || name->empty() || !value || name->size() + value->size() > maximumNameAndValueSize)
        return std::nullopt;
    cookie.name = *name;
    cookie.value = *value;
    // A leading dot asks for subdomains too: ".example.com" is stored as "example.com" with
    // isHostOnly false, while "example.com" stays host-only. The origin URL is consulted only when
    // no domain is given.
    if (auto domain = text(PropertyKey::domain); domain && !domain->empty()) {
        cookie.isHostOnly = domain->front() != '.';
        cookie.domain = lowercased(cookie.isHostOnly ? *domain : domain->substr(1));
    } else if (auto origin = text(PropertyKey::originURL)) {
        const auto url = URL::fromString(*origin);
        if (!url)
            return std::nullopt;
        cookie.domain = hostOf(*url);
    }
    // Also catches a domain of "." alone, which is empty once its dot is gone.
    if (cookie.domain.empty())
        return std::nullopt;
    if (auto path = text(PropertyKey::path); path && !path->empty())
        cookie.path = *path;
    // Maximum age wins over an expiry date. Unlike in a Set-Cookie line, where a malformed age is
    // ignored, here it refuses the whole cookie.
    if (auto age = text(PropertyKey::maximumAge)) {
        const auto seconds = number(*age);
        if (!seconds)
            return std::nullopt;
        cookie.expiresDate = now.addingTimeInterval(*seconds);
    } else if (auto expires = text(PropertyKey::expires)) {
        double seconds = 0;
        const auto [end, error] =
            std::from_chars(expires->data(), expires->data() + expires->size(), seconds);
        if (error != std::errc() || end != expires->data() + expires->size())
            return std::nullopt;
        cookie.expiresDate = Date::fromTimeIntervalSince1970(seconds);
    }
    // An absent entry compares unequal, so the flag is set only by exactly "TRUE".
    cookie.isSecure = text(PropertyKey::secure) == "TRUE";
    cookie.isHTTPOnly = text(PropertyKey::httpOnly) == "TRUE";
    return cookie;
}

// The inverse of make: the dot goes back in front of a domain that isn't host-only, and the expiry
// is written as seconds since 1970, the form make parses.
HTTPCookie::Properties HTTPCookie::properties() const {
    Properties result{
        {std::string(PropertyKey::name), name},
        {std::string(PropertyKey::value), value},
        {std::string(PropertyKey::domain), isHostOnly ? domain : "." + domain},
        {std::string(PropertyKey::path), path},
        {std::string(PropertyKey::secure), isSecure ? "TRUE" : "FALSE"},
        {std::string(PropertyKey::httpOnly), isHTTPOnly ? "TRUE" : "FALSE"},
    };
    if (expiresDate)
        result[std::string(PropertyKey::expires)] = std::to_string(expiresDate->timeIntervalSince1970());
    return result;
}

// Each line stands alone: one that is malformed or refused is skipped, and the others still count.
// A URL without a host yields no cookies.
std::vector<HTTPCookie> HTTPCookie::cookies(const std::vector<std::string>& lines, const URL& url, Date now) {
    std::vector<HTTPCookie> result;
    const std::string host = hostOf(url);
    if (host.empty())
        return result;
    for (const auto& line : lines) {
        std::string_view rest = line;
        const auto semicolon = rest.find(';');
        const std::string_view pair = rest.substr(0, semicolon);
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        // Only the first equals sign splits, so "a=b=c" has the name "a" and the value "b=c".
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos)
            continue;
        HTTPCookie cookie;
        cookie.name = std::string(trimmed(pair.substr(0, equals)));
        cookie.value = std::string(trimmed(pair.substr(equals + 1)));
        if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > maximumNameAndValueSize)
            continue;
        std::optional<std::string> domain;
        std::optional<std::string> path;
        std::optional<Date> maxAgeExpiry, expires;
        // Unknown attributes are ignored. For a repeated one the last usable value generally wins;
        // an unreadable Expires or Max-Age leaves an earlier value standing.
        while (!rest.empty()) {
            const auto next = rest.find(';');
            const std::string_view attribute = rest.substr(0, next);
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
            const auto attributeEquals = attribute.find('=');
            const std::string key = lowercased(trimmed(attribute.substr(0, attributeEquals)));
            const std::string_view value = attributeEquals == std::string_view::npos
                                               ? std::string_view()
                                               : trimmed(attribute.substr(attributeEquals + 1));
            if (key == "expires") {
                if (auto date = parseCookieDate(value))
                    expires = date;
            } else if (key == "max-age") {
                // Tells a number too large to hold from text that is no number. from_chars leaves
                // seconds at 0 on overflow, so the sign picks the substitute: -1 for expired, or
                // 2^40 seconds, some 34,000 years ahead.
                const bool wellFormed =
                    !value.empty() && (std::isdigit(static_cast<unsigned char>(value.front())) ||
                                       (value.front() == '-' && value.size() > 1));
                long long seconds = 0;
                const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
                if (wellFormed && end == value.data() + value.size() &&
                    (error == std::errc() || error == std::errc::result_out_of_range)) {
                    if (error == std::errc::result_out_of_range)
                        seconds = value.front() == '-' ? -1 : (1LL << 40);
                    // Zero or negative ages become 1970, which is in the past whatever the clock's
                    // resolution; storing such a cookie deletes its namesake.
                    maxAgeExpiry = seconds <= 0 ? Date::fromTimeIntervalSince1970(0)
                                                : now.addingTimeInterval(static_cast<double>(seconds));
                }
            } else if (key == "domain") {
                std::string_view text = value;
                if (text.starts_with('.'))
                    text.remove_prefix(1);
                if (!text.empty())
                    domain = lowercased(text);
            } else if (key == "path") {
                // A value that doesn't start with a slash resets the path, so "Path=/a; Path=b"
                // falls back to the default path.
                path =
                    !value.empty() && value.front() == '/' ? std::optional(std::string(value)) : std::nullopt;
            } else if (key == "secure") {
                // Presence alone counts; any value after the name is ignored.
                cookie.isSecure = true;
            } else if (key == "httponly") {
                cookie.isHTTPOnly = true;
            }
        }
        // Max-Age takes precedence whichever order the two came in.
        cookie.expiresDate = maxAgeExpiry ? maxAgeExpiry : expires;
        if (domain) {
            // A domain that does not cover the host, or any domain on an IP address, is refused.
            if (!domainMatches(host, *domain) || (isIPAddress(host) && *domain != host))
                continue;
            cookie.domain = *domain;
            cookie.isHostOnly = false;
        } else {
            cookie.domain = host;
            cookie.isHostOnly = true;
        }
        cookie.path = path.value_or(defaultPath(url));
        // A Secure cookie is accepted only from an https URL, the same condition matches puts on
        // sending it.
        if (cookie.isSecure && url.scheme() != "https")
            continue;
        result.push_back(std::move(cookie));
    }
    return result;
}

std::string HTTPCookie::cookieHeader(const std::vector<HTTPCookie>& cookies) {
    std::string header;
    for (const auto& cookie : cookies) {
        if (!header.empty())
            header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

// The host test depends on isHostOnly: equality for a host-only cookie, otherwise subdomains as
// well. An empty request path counts as "/", so a cookie for "/" still matches a bare host.
bool HTTPCookie::matches(const URL& url, Date now) const {
    const std::string host = hostOf(url);
    if (host.empty() || isExpired(now))
        return false;
    if (isHostOnly ? host != domain : !domainMatches(host, domain))
        return false;
    if (isSecure && url.scheme() != "https")
        return false;
    std::string requestPath = url.path();
    if (requestPath.empty())
        requestPath = "/";
    return pathMatches(requestPath, path);
}

// Created on first use; initialisation of a function-local static is thread-safe, and callers
// share the one store.
const std::shared_ptr<HTTPCookieStorage>& HTTPCookieStorage::shared() {
    static const auto storage = std::make_shared<HTTPCookieStorage>();
    return storage;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies(const URL& url) const {
    // One instant serves the whole pass, so no two cookies are judged by different clocks.
    const Date now;
    std::vector<Stored> found;
    {
        std::lock_guard lock(mutex_);
        for (const auto& stored : cookies_)
            if (stored.cookie.matches(url, now))
                found.push_back(stored);
    }
    // Longer paths go first, then older cookies: "/app" precedes "/". The sort works on copies, so
    // it runs after the lock is released.
    std::stable_sort(found.begin(), found.end(), [](const Stored& a, const Stored& b) {
        if (a.cookie.path.size() != b.cookie.path.size())
            return a.cookie.path.size() > b.cookie.path.size();
        return a.created < b.created;
    });
    std::vector<HTTPCookie> result;
    result.reserve(found.size());
    for (auto& stored : found)
        result.push_back(std::move(stored.cookie));
    return result;
}

// Expired cookies are left out of the result but stay in the store.
std::vector<HTTPCookie> HTTPCookieStorage::allCookies() const {
    const Date now;
    std::lock_guard lock(mutex_);
    std::vector<HTTPCookie> result;
    for (const auto& stored : cookies_)
        if (!stored.cookie.isExpired(now))
            result.push_back(stored.cookie);
    return result;
}

// Keeps at most one entry per identity; the search and the change share one lock so that two
// threads can't both append the same cookie.
void HTTPCookieStorage::setCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    const auto existing = std::find_if(cookies_.begin(), cookies_.end(), [&](const Stored& stored) {
        return sameIdentity(stored.cookie, cookie);
    });
    // An expired cookie is never stored; it is how a server deletes one, as with "Max-Age=0".
    if (cookie.isExpired()) {
        if (existing != cookies_.end())
            cookies_.erase(existing);
        return;
    }
    // A replaced cookie keeps its place in the order of creation, as RFC 6265 5.3 step 11 has it.
    if (existing != cookies_.end())
        existing->cookie = cookie;
    else
        cookies_.push_back(Stored{cookie, nextCreated_++});
}

// The lock is taken anew for each cookie, so another thread may see part of a batch. Cookies go in
// line order, and a later line overrides an earlier one of the same identity.
void HTTPCookieStorage::setCookies(const std::vector<std::string>& setCookieLines, const URL& url) {
    for (const auto& cookie : HTTPCookie::cookies(setCookieLines, url))
        setCookie(cookie);
}

// Only name, domain and path need to match, so a copy with an outdated value still deletes; when
// nothing matches, nothing happens.
void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    std::erase_if(cookies_, [&](const Stored& stored) { return sameIdentity(stored.cookie, cookie); });
}

} // namespace platform
