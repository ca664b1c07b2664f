/*
 * Sets the locale variables of the environment and checks the identifier and the language list
 * derived from them. Each test overrides the variables it depends on, so the settings of the
 * machine can't leak in.
 */
#include "Tests/Support/ScopedEnvironment.h"

#include "Platform/Foundation/Locale.h"

#include <gtest/gtest.h>

namespace {

using platform::Locale;

TEST(Locale, TheCurrentLocaleComesFromTheFirstSetLocaleVariable) {
    // Unset and empty both count as not set, so LANG decides. Its encoding is dropped while the
    // modifier stays.
    testsupport::ScopedEnvironment lcAll("LC_ALL", nullptr);
    testsupport::ScopedEnvironment messages("LC_MESSAGES", "");
    testsupport::ScopedEnvironment lang("LANG", "de_DE.UTF-8@euro");
    EXPECT_EQ(Locale::current().identifier(), "de_DE@euro");
    const std::pair<const char*, const char*> cases[] = {
        {"fr_CA.UTF-8", "fr_CA"}, {"sr_RS@latin", "sr_RS@latin"}, {"C", "en_US_POSIX"},
        {"POSIX", "en_US_POSIX"}, {"C.UTF-8", "en_US_POSIX"},
    };
    for (const auto& [name, identifier] : cases) {
        // LC_ALL outranks LANG, which still says de_DE.
        testsupport::ScopedEnvironment all("LC_ALL", name);
        EXPECT_EQ(Locale::current().identifier(), identifier) << name;
    }
}

TEST(Locale, PreferredLanguagesFollowTheLanguageListElseTheLocale) {
    testsupport::ScopedEnvironment lcAll("LC_ALL", nullptr);
    testsupport::ScopedEnvironment messages("LC_MESSAGES", nullptr);
    testsupport::ScopedEnvironment lang("LANG", "de_DE.UTF-8");
    {
        // "C" and the empty entry are left out, and the order of the others is kept.
        testsupport::ScopedEnvironment list("LANGUAGE", "pt_BR:C::es");
        EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"pt_BR", "es"}));
    }
    // Nothing usable remains in this list, so the locale's own language is given instead.
    testsupport::ScopedEnvironment list("LANGUAGE", "C");
    EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{"de_DE"});
}

} // namespace
