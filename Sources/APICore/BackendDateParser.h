#pragma once

#include "Platform/Foundation/Date.h"

#include <array>
#include <optional>
#include <string_view>

namespace vtr {

/// The text forms of dates the backend sends, tried in this order; each must match the whole text.
/// Fields are fixed-width ASCII digits, read in the ISO calendar and UTC, independent of any locale.
enum class BackendDateForm {
    /// "2024-05-01T12:30:45.123"
    millisecondsNoZone,
    /// "2024-05-01T12:30:45.123+0200" (also "+02:00", and "Z" for UTC)
    millisecondsWithOffset,
    /// "2024-05-01T12:30:45"
    secondsNoZone,
    /// "2024-05-01T12:30:45Z" or "2024-05-01T12:30:45+02:00" (internet date-time, whole seconds)
    internetDateTime,
    /// "2024-05-01 12:30:45.123+0200" (also "+02:00", and "Z" for UTC)
    spaceMillisecondsWithOffset,
    /// "2024-05-01" (midnight UTC)
    dateOnly,
};

/// Every form, in the order `parseBackendDate(text)` tries them.
inline constexpr std::array<BackendDateForm, 6> backendDateForms{
    BackendDateForm::millisecondsNoZone,
    BackendDateForm::millisecondsWithOffset,
    BackendDateForm::secondsNoZone,
    BackendDateForm::internetDateTime,
    BackendDateForm::spaceMillisecondsWithOffset,
    BackendDateForm::dateOnly,
};

/// The date `text` names in `form`, or none.
std::optional<platform::Date> parseBackendDate(std::string_view text, BackendDateForm form);

/// The date of the first form, in the order above, that reads `text`; none when no form does.
std::optional<platform::Date> parseBackendDate(std::string_view text);

} // namespace vtr
