/*
 * Checks that a single provider object follows the clock, TZ and LC_ALL as they change, so a value
 * cached at construction or first use would fail.
 */
#include "Tests/Support/ScopedEnvironment.h"

#include "FoundationToolbelt/CurrentDateProvider.h"

#include <gtest/gtest.h>

using testsupport::ScopedEnvironment;

TEST(DefaultProviders, ReadTheSystemAfreshOnEveryAccess) {
    vtr::DefaultCurrentDateProvider dates;
    const auto first = dates.currentDate();
    platform::Date later;
    while (later == first) { // the clock's resolution, not a timing check
        later = dates.currentDate();
    }
    EXPECT_GT(later, first);

    {
        // The leading colon, a POSIX form of TZ, must not end up in the identifier.
        ScopedEnvironment tz("TZ", ":Europe/Zurich");
        EXPECT_EQ(dates.currentTimeZone().identifier(), "Europe/Zurich");
    }
    {
        ScopedEnvironment tz("TZ", "America/Denver");
        EXPECT_EQ(dates.currentTimeZone().identifier(), "America/Denver");
    }

    vtr::DefaultCurrentLocaleProvider locales;
    ScopedEnvironment all("LC_ALL", "de_CH.UTF-8");
    EXPECT_EQ(locales.currentLocale().identifier(), "de_CH");
    // Set on top of the first value while that one is still in scope; the same provider must now
    // answer fr_FR.
    ScopedEnvironment changed("LC_ALL", "fr_FR.UTF-8");
    EXPECT_EQ(locales.currentLocale().identifier(), "fr_FR");
}
