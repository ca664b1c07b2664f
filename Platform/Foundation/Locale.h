#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A locale named by its identifier ("es_MX", "zh-Hant-HK", "sr_RS@latin"), kept as given; two
/// locales are equal when their identifiers are. Language parts and canonical forms come from ICU.
class Locale {
public:
    explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}

    const std::string& identifier() const { return identifier_; }
    /// The language part ("es" for "es_MX"); nullopt when the identifier has none.
    std::optional<std::string> languageCode() const;
    /// The region part as ICU reads it ("MX" for "es_MX", "HK" for "zh-Hant-HK"); nullopt when the
    /// identifier has none.
    std::optional<std::string> region() const;

    /// The process's locale: LC_ALL, else LC_MESSAGES, else LANG (codeset dropped); the C and
    /// POSIX locales are "en_US_POSIX".
    static Locale current();
    /// The user's languages in order of preference: the colon-separated LANGUAGE list, else the
    /// one locale of LC_ALL, LC_MESSAGES or LANG (the first set); codesets dropped, the C and
    /// POSIX locales left out.
    static std::vector<std::string> preferredLanguages();
    /// The canonical language identifier of a locale identifier, in BCP 47 form ("en_GB" gives
    /// "en-GB", "lv" gives "lv").
    static std::string canonicalLanguageIdentifier(std::string_view identifier);

    friend bool operator==(const Locale&, const Locale&) = default;

private:
    std::string identifier_;
};

} // namespace platform
