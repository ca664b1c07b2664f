/*
 * Runs one fuzzer input through three checks and returns the first broken expectation in words, or
 * nothing when all hold. The bytes are read as a date text, then decoded as the general error body
 * and as the conversation error body. The checks share no state beyond a view of the caller's
 * buffer, which is neither copied nor assumed to end in a null.
 */
#include "Tests/APICore/FuzzTarget.h"

#include "APICore/APICoding.h"
#include "APICore/BackendDateParser.h"
#include "APICore/ErrorBodies.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace apicoretest {

using vtr::BackendDateForm;

namespace {

/// The instant as "YYYY-MM-DDTHH:MM:SS.mmmZ"; none outside the years 0000 to 9999.
std::optional<std::string> millisecondText(const platform::Date& date) {
    using namespace std::chrono;
    const double since1970 = date.timeIntervalSince1970();
    // Rounding down, not toward zero, keeps the fraction non-negative before 1970: -0.25 gives
    // second -1 and 750 milliseconds.
    auto seconds = static_cast<std::int64_t>(std::floor(since1970));
    auto milliseconds = static_cast<int>(std::lround((since1970 - static_cast<double>(seconds)) * 1000));
    // A fraction such as 0.9996 rounds to 1000, which three digits cannot hold, so it carries into
    // the next second.
    if (milliseconds == 1000) {
        ++seconds;
        milliseconds = 0;
    }
    // Integer division truncates toward zero, so negative seconds are shifted first: -1 gives day
    // -1 and second 86399 of that day.
    const auto dayCount = static_cast<int>(seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400);
    const auto secondOfDay = static_cast<int>(seconds - std::int64_t{dayCount} * 86400);
    const year_month_day civil{sys_days{days{dayCount}}};
    const int year = static_cast<int>(civil.year());
    if (year < 0 || year > 9999)
        return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year,
                  static_cast<unsigned>(civil.month()), static_cast<unsigned>(civil.day()),
                  secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, milliseconds);
    return text;
}

FuzzFault checkDate(std::string_view text) {
    for (const auto form : vtr::backendDateForms) {
        const auto date = vtr::parseBackendDate(text, form);
        if (!date)
            continue;
        if (!vtr::parseBackendDate(text))
            return "a date read in one form is not read by the form-less reader";
        const auto written = millisecondText(*date);
        // The form-less check above has still covered a date whose year does not fit four digits;
        // only the round trip is skipped.
        if (!written)
            continue;
        const auto again = vtr::parseBackendDate(*written, BackendDateForm::millisecondsWithOffset);
        if (!again || again->timeIntervalSince1970() != date->timeIntervalSince1970())
            return "the date written as " + *written + " reads as another instant";
    }
    return std::nullopt;
}

/// Decodes `body` as a T twice; a fault when the two differ. Errors other than DecodingError and
/// `Allowed` escape.
template <typename T, typename Allowed = platform::coding::DecodingError>
FuzzFault decodesTheSameTwice(std::string_view body) {
    const auto decode = [&]() -> std::optional<T> {
        try {
            return vtr::APICoding::decoder().decode<T>(body);
        } catch (const platform::coding::DecodingError&) {
            return std::nullopt;
        } catch (const platform::Error& error) {
            // An error of another type leaves the fuzz body, so it counts as a failure instead of
            // a rejected body.
            if (dynamic_cast<const Allowed*>(&error) == nullptr)
                throw;
            return std::nullopt;
        }
    };
    const auto first = decode();
    // The text is discarded; the call only makes the description code run on whatever was decoded.
    if (first)
        (void)first->errorDescription();
    // Two rejected bodies are both empty optionals and compare equal, so consistent rejection
    // passes.
    if (first != decode())
        return "decoding the same body twice gave different values";
    return std::nullopt;
}

} // namespace

FuzzFault fuzzBackendDecoding(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto fault = checkDate(input))
        return fault;
    if (auto fault = decodesTheSameTwice<vtr::VeltraAPIError>(input))
        return fault;
    using DetailDecodingError = vtr::ConversationDetailError::ConversationDetailDecodingError;
    return decodesTheSameTwice<vtr::ConversationDetailError, DetailDecodingError>(input);
}

} // namespace apicoretest
