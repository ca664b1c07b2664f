/*
 * Formats floating-point numbers, strings, UUIDs, URLs, dates and type names as text. These are
 * the plain functions that the templates in the header end in once a value's type is known, so the
 * header needs no more than declarations of UUID, URL and Date. Each call depends on its argument
 * alone; the one object kept between calls is a constant regex.
 */
#include "Platform/Foundation/Description.h"

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UUID.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <cxxabi.h>
#include <memory>
#include <regex>

namespace platform {

namespace {

// Shortest round-trip text: decimal ("1.0", "0.1", "123456.5") inside the range where the type
// holds consecutive integers and above 1e-4, exponential ("1e-05", "1.5e+20") outside it.
template <typename F>
std::string describeFloating(F value, F exponentialAbove) {
    // NaN fails both range comparisons below, so it would take the fixed branch and gain a ".0"
    // suffix.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Zero is below 1e-4 and would otherwise print in exponential form; signbit is needed because
    // -0.0 == 0.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    F magnitude = std::fabs(value);
    bool exponential = magnitude < F(1e-4) || magnitude > exponentialAbove;
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                exponential ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Fixed output for 3.0 is "3", which becomes "3.0" so that it does not read as an integer.
    if (!exponential && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

std::string describeDouble(double value) {
    return describeFloating(value, 0x1.0p54);
}

// Formatted as a float, since 0.1f widened to double would print as 0.10000000149011612.
std::string describeFloat(float value) {
    return describeFloating(value, 0x1.0p25f);
}

std::string quotedString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\'':
            out += "\\'";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "\\u{%X}",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string describeUUID(const UUID& value) {
    return value.uuidString();
}

std::string describeURL(const URL& value) {
    return value.absoluteString();
}

std::string describeDate(const Date& value) {
    // floor, not truncation: -0.5 becomes -1 and prints 1969-12-31 23:59:59, not the first second
    // of 1970.
    std::time_t t = static_cast<std::time_t>(std::floor(value.timeIntervalSince1970()));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

std::string unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns malloc'd memory, hence std::free; if it fails, the mangled name is
    // used.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    // Strips qualifiers inside template arguments too: "a::B<c::D>" becomes "B<D>".
    static const std::regex qualifier(R"((\(anonymous namespace\)|[A-Za-z_][A-Za-z0-9_]*)::)");
    return std::regex_replace(name, qualifier, "");
}

} // namespace platform
