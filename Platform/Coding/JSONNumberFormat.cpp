/*
 * Turns a finite double into JSON text by letting std::to_chars choose the shortest round-trip
 * digits in scientific form, splitting that into sign, digits and exponent, and laying the digits
 * out again. The layout depends only on the exponent, the digit count and whether the magnitude
 * exceeds 2^53.
 */
#include "Platform/Coding/JSONNumberFormat.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace platform::coding {

void appendJSONNumber(std::string& out, double value) {
    // Zero leaves early, and signbit is needed because -0.0 == 0 is true.
    if (value == 0) {
        out += std::signbit(value) ? "-0" : "0";
        return;
    }
    // Shortest round-trip digits and the decimal exponent, from "d.ddde+XX".
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    bool negative = false;
    if (mantissa.front() == '-') {
        negative = true;
        mantissa.remove_prefix(1);
    }
    std::string digits;
    digits.reserve(mantissa.size());
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }
    const int count = static_cast<int>(digits.size());

    if (negative)
        out += '-';
    // Compares the value because 2^53 has exponent 15, as do doubles just above it; 2^53 itself
    // stays plain.
    if (exponent < -4 || std::fabs(value) > 9007199254740992.0 /* 2^53 */) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude < 10)
            out += '0';
        out += std::to_string(magnitude);
    } else if (exponent < 0) {
        // 0.00015 has digits "15" and exponent -4, so three zeros follow the point.
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (exponent + 1 < count) {
        // 1234.5 has digits "12345" and exponent 3, so four go before the point.
        out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
        out += '.';
        out.append(digits, static_cast<std::size_t>(exponent + 1));
    } else {
        out += digits;
        out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
    }
}

} // namespace platform::coding
