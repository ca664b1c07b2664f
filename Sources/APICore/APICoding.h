#pragma once

#include "VTRLogging/Log.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Coding/Tagged.h"

#include <optional>
#include <string>
#include <string_view>

namespace vtr {

/// Marks the backend's request id of one response.
enum class APIRequestIDTag {};
/// The request id the backend returns with each response, coded as the bare text.
using APIRequestID = platform::coding::Tagged<APIRequestIDTag, std::string>;

/// Header names of the backend protocol.
struct APIHTTPHeader {
    APIHTTPHeader() = delete;
    static constexpr std::string_view requestID = "x-vtr-request-id";
};

/// The one encoder and the one decoder of backend traffic, made once and never changed after, so
/// any thread may use them at the same time.
///
/// The encoder writes keys in snake_case, dates as seconds since 1970 (fraction included), compact
/// output with unsorted keys and "/" escaped. The decoder turns snake_case keys into lower camel
/// case, reads dates by `backendDate` and reports every element that lenient decoding drops as an
/// error record "Cannot decode object of type <type>" on `apiLog()`.
struct APICoding {
    APICoding() = delete;
    static const platform::coding::JSONEncoder& encoder();
    static const platform::coding::JSONDecoder& decoder();
};

/// The date rule of `APICoding::decoder()`: a number is seconds since 1970; otherwise the value must
/// be text (else the text read's own error is thrown) in one of the backend's six forms, all read
/// in UTC; any other text fails with dataCorrupted "Unable to decode date string".
platform::Date backendDate(const platform::coding::Decoder& decoder);

/// The request id of a response: the value of its "x-vtr-request-id" header, looked up without
/// regard to case and used unchanged (an empty header gives an empty id); none without the header.
template <typename Response>
std::optional<APIRequestID> convoraRequestID(const Response& response) {
    if (auto value = response.value(APIHTTPHeader::requestID))
        return APIRequestID(std::move(*value));
    return std::nullopt;
}

/// The log of the API layer, "api".
const Log& apiLog();
/// The log of the device-attestation calls, "device-check".
const Log& deviceCheckLog();

} // namespace vtr
