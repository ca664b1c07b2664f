#pragma once

#include "APIClient/Pinning/CertificatePinning.h"

#include "Platform/Foundation/URL.h"

#include <functional>
#include <optional>
#include <string>

namespace vtr {

/// The alert that tells the user a certificate failed pinning, as a presentation model: it is shown
/// while the bound name is present, names the certificate, links to the help article on network
/// recommendations, and dismissing it clears the bound name. The article's address is a setting of
/// the application.
class CertificatePinningErrorAlert {
public:
    using Name = std::optional<CertificatePinning::CertificateName>;

    /// `read` and `write` are the two directions of the binding (for example to
    /// `CertificatePinning::failedCertificateName()`).
    CertificatePinningErrorAlert(std::function<Name()> read, std::function<void(Name)> write,
                                 platform::URL helpArticle)
        : read_(std::move(read)), write_(std::move(write)), helpArticle_(std::move(helpArticle)) {}

    bool isPresented() const { return read_().has_value(); }
    /// Hiding the alert stores none; showing it changes nothing.
    void setPresented(bool presented) {
        if (!presented) {
            write_(std::nullopt);
        }
    }

    /// "Network configuration issue", localized.
    std::string title() const;
    /// The localized message around the certificate's name ("(Unknown)", localized, for `unknown`);
    /// none while nothing is presented.
    std::optional<std::string> message() const;
    /// The link button: the localized "Learn more" and the help article.
    std::string learnMoreLabel() const;
    const platform::URL& learnMoreDestination() const { return helpArticle_; }

private:
    std::function<Name()> read_;
    std::function<void(Name)> write_;
    platform::URL helpArticle_;
};

} // namespace vtr
