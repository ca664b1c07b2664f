#include "Tests/Foundation/ScopedVariable.h"

#include "Platform/Foundation/Locale.h"

#include <gtest/gtest.h>

namespace {

using platform::Locale;

TEST(Locale, TheCurrentLocaleComesFromTheFirstSetLocaleVariable) {
    ScopedVariable lcAll("LC_ALL", nullptr);
    ScopedVariable messages("LC_MESSAGES", "");
    ScopedVariable lang("LANG", "de_DE.UTF-8@euro");
    EXPECT_EQ(Locale::current().identifier(), "de_DE@euro");
    const std::pair<const char*, const char*> cases[] = {
        {"fr_CA.UTF-8", "fr_CA"}, {"sr_RS@latin", "sr_RS@latin"}, {"C", "en_US_POSIX"},
        {"POSIX", "en_US_POSIX"}, {"C.UTF-8", "en_US_POSIX"},
    };
    for (const auto& [name, identifier] : cases) {
        ScopedVariable all("LC_ALL", name);
        EXPECT_EQ(Locale::current().identifier(), identifier) << name;
    }
}

TEST(Locale, PreferredLanguagesFollowTheLanguageListElseTheLocale) {
    ScopedVariable lcAll("LC_ALL", nullptr);
    ScopedVariable messages("LC_MESSAGES", nullptr);
    ScopedVariable lang("LANG", "de_DE.UTF-8");
    {
        ScopedVariable list("LANGUAGE", "pt_BR:C::es");
        EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"pt_BR", "es"}));
    }
    ScopedVariable list("LANGUAGE", "C");
    EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{"de_DE"});
}

} // namespace
