/*
 * Reads the process's language settings from the environment and asks ICU for the parts and
 * canonical form of an identifier. Both environment readers share one clean-up of POSIX names and
 * one rule for picking a variable, and they read afresh on each call, so a later change of the
 * environment shows. The ICU calls write into fixed stack buffers; an error or a result without
 * room for its terminator counts as no answer.
 */
#include "Platform/Foundation/Locale.h"

#include <unicode/uloc.h>

#include <cstdlib>

namespace platform {

namespace {

/// A POSIX locale name as a locale identifier: "de_DE.UTF-8@euro" gives "de_DE@euro"; nullopt for
/// an empty name and for the C and POSIX locales, which name no language.
std::optional<std::string> identifierOfPOSIXName(std::string_view name) {
    const auto modifier = name.find('@');
    // A missing '.' or '@' is npos, the largest value, so min() picks whichever mark comes first,
    // or the whole name. For "sr_RS@latin" that is 5: "sr_RS" is taken and "@latin" added back.
    std::string identifier(name.substr(0, std::min(name.find('.'), modifier)));
    if (modifier != std::string_view::npos) {
        identifier += name.substr(modifier);
    }
    // Tested after the codeset is cut, so "C.UTF-8" is refused as well.
    if (identifier.empty() || identifier == "C" || identifier == "POSIX") {
        return std::nullopt;
    }
    return identifier;
}

// A variable set to an empty string counts as unset. The pointer returned belongs to the
// environment, so copy the text before anything changes it.
const char* firstSet(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return nullptr;
}

} // namespace

std::optional<std::string> Locale::languageCode() const {
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getLanguage(identifier_.c_str(), language, sizeof language, &status);
    // U_FAILURE does not cover the warning, which ICU gives when the text exactly fills the
    // buffer.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) {
        return std::nullopt;
    }
    return std::string(language, static_cast<std::size_t>(length));
}

std::optional<std::string> Locale::region() const {
    char country[ULOC_COUNTRY_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getCountry(identifier_.c_str(), country, sizeof country, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) {
        return std::nullopt;
    }
    return std::string(country, static_cast<std::size_t>(length));
}

Locale Locale::current() {
    const char* name = firstSet({"LC_ALL", "LC_MESSAGES", "LANG"});
    auto identifier = name != nullptr ? identifierOfPOSIXName(name) : std::nullopt;
    // With LC_ALL=C and LANG=de_DE the result is still "en_US_POSIX", because the search stops at
    // LC_ALL.
    return Locale(identifier.value_or("en_US_POSIX"));
}

std::vector<std::string> Locale::preferredLanguages() {
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE"); list != nullptr) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            // Empty entries are skipped too: "de_DE.UTF-8::C:fr" gives "de_DE" and "fr".
            if (auto identifier = identifierOfPOSIXName(rest.substr(0, colon))) {
                languages.push_back(std::move(*identifier));
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    // Also reached when LANGUAGE holds nothing but empty, C or POSIX entries; the result can still
    // be empty.
    if (languages.empty()) {
        if (const char* name = firstSet({"LC_ALL", "LC_MESSAGES", "LANG"})) {
            if (auto identifier = identifierOfPOSIXName(name)) {
                languages.push_back(std::move(*identifier));
            }
        }
    }
    return languages;
}

std::string Locale::canonicalLanguageIdentifier(std::string_view identifier) {
    const std::string input(identifier);
    char canonical[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_canonicalize(input.c_str(), canonical, sizeof canonical, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        return input;
    }
    char tag[ULOC_FULLNAME_CAPACITY] = {};
    // ICU functions do nothing when handed a failed status, so each call starts from a clean one.
    status = U_ZERO_ERROR;
    const int32_t length = uloc_toLanguageTag(canonical, tag, sizeof tag, false, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) {
        return input;
    }
    return std::string(tag, static_cast<std::size_t>(length));
}

} // namespace platform
