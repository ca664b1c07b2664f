#pragma once

#include "Platform/Foundation/URL.h"

#include <optional>
#include <string>

namespace vtr {

/// The deployment settings of the diagnostics services, read from the environment at each call
/// (an unset or empty variable is no setting). None of them is ever written to a log.
///
/// | setting | variable |
/// |---|---|
/// | remote log client token, browser / chat application | `FERNE_LOG_CLIENT_TOKEN_FERNE` /
/// `FERNE_LOG_CLIENT_TOKEN_CONVORA` | | remote log intake | `FERNE_LOG_INTAKE_URL` | | the maker's base URL
/// (custom remote log endpoint) | `FERNE_MAKER_BASE_URL` | | crash-reporting DSN, chat / browser / browser
/// installer | `FERNE_CRASH_DSN_CONVORA` / `FERNE_CRASH_DSN_FERNE` / `FERNE_CRASH_DSN_FERNE_INSTALLER` |
std::optional<std::string> diagnosticsSetting(const char* variable);
/// The setting as an absolute https URL; nothing when it is not one.
std::optional<platform::URL> diagnosticsURLSetting(const char* variable);

} // namespace vtr
