/*
 * Converts a date to decimal seconds text and back, refusing text that is not entirely a number.
 */
#include "Settings/DateSetting.h"

#include "Platform/Foundation/Description.h"

#include <cctype>
#include <cstdlib>
#include <locale.h>

namespace vtr {

std::string DateSetting::rawValue() const {
    return platform::describeDouble(date.timeIntervalSince1970());
}

std::optional<DateSetting> DateSetting::init(const std::string& rawValue) {
    // `strtod_l` would skip leading blanks, and empty text would pass the end check below.
    if (rawValue.empty() || std::isspace(static_cast<unsigned char>(rawValue.front())))
        return std::nullopt;
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    const double seconds = ::strtod_l(rawValue.c_str(), &end, cLocale);
    // "12.5x" stops at the "x", short of the end.
    if (end != rawValue.c_str() + rawValue.size())
        return std::nullopt;
    return DateSetting{platform::Date::fromTimeIntervalSince1970(seconds)};
}

} // namespace vtr
