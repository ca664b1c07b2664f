#pragma once

#include "Platform/Foundation/URL.h"
#include "Platform/URLLoading/InputStream.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The bytes of a request or response body, or of one piece of it.
using Data = std::vector<std::uint8_t>;

/// Orders header names without regard to ASCII case, as HTTP compares them.
struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

/// Header fields by name; names compare without regard to case and keep the spelling first set.
using HTTPHeaderFields = std::map<std::string, std::string, CaseInsensitiveLess>;

/// A request to load: the URL, method, header fields, body and the per-request timeout.
struct URLRequest {
    URLRequest() = default;
    explicit URLRequest(URL u) : url(std::move(u)) {}

    /// Absent for a request built without one; such a request fails with `badURL`.
    std::optional<URL> url;
    std::string httpMethod = "GET";
    HTTPHeaderFields allHTTPHeaderFields;
    std::optional<Data> httpBody;
    /// A body read while the request is sent, used when `httpBody` is absent: sent with the
    /// request's "Content-Length" when it has a valid one, else in chunks. A stream is read once,
    /// so a redirect that would send the body again fails with `requestBodyStreamExhausted`.
    /// Copies of the request share the stream.
    std::shared_ptr<InputStream> httpBodyStream;
    /// Seconds without progress before the request fails with `timedOut`.
    double timeoutInterval = 60;
    /// The most bytes of response body (after content decoding) the request takes: the load fails
    /// with `dataLengthExceedsMaximum` as soon as the body passes it. Without a value the
    /// session's `maximumBodySize` applies (to every task but a download);
    /// `unlimitedBodySize` lifts the bound.
    std::optional<std::uint64_t> maximumBodySize;
    static constexpr std::uint64_t unlimitedBodySize = std::numeric_limits<std::uint64_t>::max();

    std::optional<std::string> value(std::string_view headerField) const;
    void setValue(std::optional<std::string> value, const std::string& headerField);
};

/// What a server answered first: the URL, the MIME type and the expected length. HTTP answers
/// are `HTTPURLResponse`s.
class URLResponse {
public:
    URLResponse(URL url, std::optional<std::string> mimeType, std::int64_t expectedContentLength)
        : url_(std::move(url)), mimeType_(std::move(mimeType)),
          expectedContentLength_(expectedContentLength) {}
    virtual ~URLResponse() = default;

    const URL& url() const { return url_; }
    const std::optional<std::string>& mimeType() const { return mimeType_; }
    /// -1 when unknown.
    std::int64_t expectedContentLength() const { return expectedContentLength_; }

private:
    URL url_;
    std::optional<std::string> mimeType_;
    std::int64_t expectedContentLength_;
};

/// The head of an HTTP answer.
class HTTPURLResponse final : public URLResponse {
public:
    HTTPURLResponse(URL url, int statusCode, HTTPHeaderFields headerFields);

    int statusCode() const { return statusCode_; }
    const HTTPHeaderFields& allHeaderFields() const { return headerFields_; }
    std::optional<std::string> value(std::string_view headerField) const;

private:
    int statusCode_;
    HTTPHeaderFields headerFields_;
};

using URLResponsePtr = std::shared_ptr<const URLResponse>;

/// The HTTP response `response` is, or null.
inline const HTTPURLResponse* asHTTPResponse(const URLResponsePtr& response) {
    return dynamic_cast<const HTTPURLResponse*>(response.get());
}

} // namespace platform
