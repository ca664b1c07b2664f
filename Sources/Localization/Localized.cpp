/*
 * Each function sends its English text through one helper to the string tables. As that text is
 * also the lookup key, rewording it here without the same change in the tables makes the English
 * text appear in every language.
 */
#include "Localization/Localized.h"

namespace vtr {

namespace {

std::string fixedText(SmallStrings& strings, const std::string& english) {
    return strings.lookUp(english, english).text;
}

} // namespace

std::string Localized::Alert::error(SmallStrings& strings) {
    return fixedText(strings, "Error");
}

std::string Localized::Button::retry(SmallStrings& strings) {
    return fixedText(strings, "Retry");
}

std::string Localized::Button::copyLink(SmallStrings& strings) {
    return fixedText(strings, "Copy link");
}

std::string Localized::Error::serverOverloaded(SmallStrings& strings) {
    return fixedText(strings, "The server is overloaded. Please try again later.");
}

std::string Localized::Link::learnMore(SmallStrings& strings) {
    return fixedText(strings, "Learn more");
}

} // namespace vtr
