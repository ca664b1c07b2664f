#pragma once

#include "APIClient/Headers/RequestHeaders.h"

#include <string>

namespace vtr {

/// The sign-in constants.
struct Constants::Auth {
    Auth() = delete;

    /// The scopes a login asks for, joined by single spaces: "openid email profile offline_access
    /// model.request model.read organization.read organization.write". Made once.
    static const std::string& scopes();
};

} // namespace vtr
