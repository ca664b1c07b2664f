/*
 * Builds the localized texts of the pinning alert, reading the bound name afresh whenever the
 * message is asked for.
 */
#include "APIClient/Pinning/CertificatePinningErrorAlert.h"

#include "Localization/CustomLocalizedStringKey.h"
#include "Localization/Localized.h"

namespace vtr {

std::string CertificatePinningErrorAlert::title() const {
    return localized(CustomLocalizedStringKey::interpolated("Network configuration issue"));
}

std::optional<std::string> CertificatePinningErrorAlert::message() const {
    // Read once, so the test and the text use the same value. No name means no alert, while a name
    // without a summary still gives a message.
    const auto name = read_();
    if (!name) {
        return std::nullopt;
    }
    const std::string shown =
        name->summary ? *name->summary : localized(CustomLocalizedStringKey::interpolated("(Unknown)"));
    return localized(CustomLocalizedStringKey::interpolated(
        "Looks like “", shown,
        "” is the wrong SSL certificate — this could mean someone is tampering with your device or network. "
        "Please try another Wi-Fi network or contact your IT admin for help."));
}

std::string CertificatePinningErrorAlert::learnMoreLabel() const {
    return Localized::Link::learnMore();
}

} // namespace vtr
