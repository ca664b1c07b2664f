#include "FoundationToolbelt/CurrentDateProvider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(DefaultProviders, ReadTheSystemAfreshOnEveryAccess) {
    vtr::DefaultCurrentDateProvider dates;
    const auto first = dates.currentDate();
    platform::Date later;
    while (later == first) { // the clock's resolution, not a timing check
        later = dates.currentDate();
    }
    EXPECT_GT(later, first);

    {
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
    ScopedEnvironment changed("LC_ALL", "fr_FR.UTF-8");
    EXPECT_EQ(locales.currentLocale().identifier(), "fr_FR");
}
