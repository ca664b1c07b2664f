#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/URLLoading/URLRequest.h"

#include <string>
#include <utility>

namespace platform {

/// An error of a load the server answered: the domain, code and text of the error the load failed
/// with, and the response the server gave (what the platform files under
/// "NSErrorFailingURLResponseKey"). A WebSocket upgrade refused with an HTTP status fails this way.
class FailingURLResponseError final : public Error {
public:
    FailingURLResponseError(const Error& reported, URLResponsePtr response)
        : domain_(reported.domain()), code_(reported.code()), description_(reported.description()),
          response_(std::move(response)) {}

    std::string description() const override { return description_; }
    std::string domain() const override { return domain_; }
    long code() const override { return code_; }
    const URLResponsePtr& failingURLResponse() const { return response_; }

private:
    std::string domain_;
    long code_;
    std::string description_;
    URLResponsePtr response_;
};

} // namespace platform
