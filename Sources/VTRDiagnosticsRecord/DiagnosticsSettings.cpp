/*
 * Reads settings from the process environment; the URL form builds on the text form, so an empty
 * variable gives nothing in both.
 */
#include "VTRDiagnosticsRecord/DiagnosticsSettings.h"

#include <cstdlib>

namespace vtr {

std::optional<std::string> diagnosticsSetting(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

std::optional<platform::URL> diagnosticsURLSetting(const char* variable) {
    const auto text = diagnosticsSetting(variable);
    if (!text)
        return std::nullopt;
    auto url = platform::URL::fromString(*text);
    // Plain http or a missing host counts as no setting, just like unparsable text.
    if (!url || url->scheme() != "https" || url->host().empty())
        return std::nullopt;
    return url;
}

} // namespace vtr
