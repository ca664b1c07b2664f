#pragma once

#include "Platform/Foundation/Error.h"

#include <string>

namespace platform {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

/// An error of URL loading ("NSURLErrorDomain"), with the platform's documented codes.
class URLError : public Error {
public:
    enum Code : long {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        userCancelledAuthentication = -1012,
        userAuthenticationRequired = -1013,
        /// A redirect from https to a URL that is not https.
        /// A body stream that was read already would have to be sent again.
        requestBodyStreamExhausted = -1021,
        appTransportSecurityRequiresSecureConnection = -1022,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
        fileDoesNotExist = -1100,
        /// The response body passed the request's maximum body size.
        dataLengthExceedsMaximum = -1103,
        cannotCreateFile = -3000,
        cannotWriteToFile = -3003,
    };

    explicit URLError(Code code, std::string description = {})
        : code_(code), description_(std::move(description)) {}

    Code errorCode() const { return code_; }
    std::string description() const override {
        return description_.empty() ? bridgedErrorDescription(NSURLErrorDomain, code_) : description_;
    }
    std::string domain() const override { return NSURLErrorDomain; }
    long code() const override { return code_; }

private:
    Code code_;
    std::string description_;
};

} // namespace platform
