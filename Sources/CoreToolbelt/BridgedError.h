#pragma once

#include "Platform/Foundation/Error.h"

#include <string>
#include <utility>

namespace vtr {

/// An error type that declares no domain, code or description of its own: it bridges as the
/// runtime bridges such errors, domain = the module-qualified type name, code 1.
class BridgedError : public platform::Error {
public:
    explicit BridgedError(std::string qualifiedTypeName) : domain_(std::move(qualifiedTypeName)) {}

    std::string description() const override {
        return "The operation couldn’t be completed. (" + domain_ + " error 1.)";
    }
    std::string domain() const override { return domain_; }
    long code() const override { return 1; }

private:
    std::string domain_;
};

} // namespace vtr
