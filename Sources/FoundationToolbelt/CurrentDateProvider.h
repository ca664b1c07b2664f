#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/TimeZone.h"

namespace vtr {

/// Where code reads the present instant and the time zone, injectable in tests.
class CurrentDateProvider {
public:
    virtual ~CurrentDateProvider() = default;
    virtual platform::Date currentDate() const = 0;
    virtual platform::TimeZone currentTimeZone() const = 0;
};

/// The system clock and the system's time zone, each read afresh on every access.
class DefaultCurrentDateProvider final : public CurrentDateProvider {
public:
    platform::Date currentDate() const override { return platform::Date(); }
    platform::TimeZone currentTimeZone() const override { return platform::TimeZone::current(); }
};

/// Where code reads the user's locale, injectable in tests.
class CurrentLocaleProvider {
public:
    virtual ~CurrentLocaleProvider() = default;
    virtual platform::Locale currentLocale() const = 0;
};

/// The user's current locale, read afresh on every access.
class DefaultCurrentLocaleProvider final : public CurrentLocaleProvider {
public:
    platform::Locale currentLocale() const override { return platform::Locale::current(); }
};

} // namespace vtr
