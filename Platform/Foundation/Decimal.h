#pragma once

#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// Foundation's Decimal: an exact base-10 number, (-1)^sign x mantissa x 10^exponent, with a
/// mantissa of at most 38 digits and an exponent from -128 to 127. The value is kept compact (no
/// trailing zeros in the mantissa while the exponent allows), so equal numbers have equal fields
/// and 12.50 is 12.5. No binary floating point is involved anywhere.
class Decimal {
public:
    using Mantissa = unsigned __int128;
    static constexpr int maximumDigits = 38;
    static constexpr int minimumExponent = -128;
    static constexpr int maximumExponent = 127;

    /// Zero.
    Decimal() = default;
    Decimal(std::int64_t value)
        : mantissa_(value < 0 ? Mantissa(-(value + 1)) + 1 : Mantissa(value)), isNegative_(value < 0) {
        compact();
    }

    /// The number with these fields; nothing when it does not fit 38 digits and the exponent range.
    static std::optional<Decimal> make(Mantissa mantissa, int exponent, bool isNegative) {
        if (mantissa >= powerOfTen(maximumDigits))
            return std::nullopt;
        Decimal d;
        d.mantissa_ = mantissa;
        d.isNegative_ = isNegative;
        // Fit the exponent into its range without losing digits.
        while (exponent > maximumExponent && mantissa != 0 && d.mantissa_ < powerOfTen(maximumDigits - 1)) {
            d.mantissa_ *= 10;
            --exponent;
        }
        while (exponent < minimumExponent && d.mantissa_ % 10 == 0 && d.mantissa_ != 0) {
            d.mantissa_ /= 10;
            ++exponent;
        }
        if (d.mantissa_ == 0)
            return Decimal();
        if (exponent > maximumExponent || exponent < minimumExponent)
            return std::nullopt;
        d.exponent_ = exponent;
        d.compact();
        return d;
    }

    /// Reads text with no locale: an optional sign, digits with at most one period (at least one
    /// digit in all), and an optional exponent ("e" or "E", an optional sign, digits); nothing
    /// else, no spaces. Digits past the 38th significant one are dropped. Nothing for any other
    /// text or a number outside the exponent range.
    static std::optional<Decimal> fromString(std::string_view text) {
        std::size_t i = 0;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negative = text[i++] == '-';
        Mantissa mantissa = 0;
        int significant = 0;
        long long exponent = 0;
        bool anyDigit = false;
        bool afterPeriod = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '.' && !afterPeriod) {
                afterPeriod = true;
                continue;
            }
            if (c < '0' || c > '9')
                break;
            anyDigit = true;
            if (significant == 0 && c == '0') {
                if (afterPeriod)
                    --exponent;
                continue;
            }
            if (significant < maximumDigits) {
                mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
                ++significant;
                if (afterPeriod)
                    --exponent;
            } else if (!afterPeriod) {
                ++exponent; // a dropped digit before the period still counts
            }
        }
        if (!anyDigit)
            return std::nullopt;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            bool negativeExponent = false;
            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                negativeExponent = text[i++] == '-';
            if (i == text.size())
                return std::nullopt;
            long long written = 0;
            for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
                if (written < 100000)
                    written = written * 10 + (text[i] - '0');
            }
            exponent += negativeExponent ? -written : written;
        }
        if (i != text.size())
            return std::nullopt;
        if (mantissa == 0)
            return Decimal();
        if (exponent < -1000 || exponent > 1000)
            return std::nullopt;
        return make(mantissa, static_cast<int>(exponent), negative);
    }

    Mantissa mantissa() const { return mantissa_; }
    int exponent() const { return exponent_; }
    bool isNegative() const { return isNegative_; }

    /// Digits, a period as separator only when there is a fraction, a leading minus sign when
    /// negative, no grouping and no exponent: "12.5", "-0.001", "100", "0".
    std::string description() const {
        std::string digits;
        for (Mantissa m = mantissa_; m != 0; m /= 10)
            digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        if (digits.empty())
            return "0";
        if (exponent_ >= 0) {
            digits.append(static_cast<std::size_t>(exponent_), '0');
        } else {
            const long point = static_cast<long>(digits.size()) + exponent_;
            if (point <= 0)
                digits = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
            else
                digits.insert(static_cast<std::size_t>(point), ".");
        }
        return isNegative_ ? "-" + digits : digits;
    }

    friend bool operator==(const Decimal&, const Decimal&) = default;
    std::size_t hashValue() const {
        return platform::hashValues(static_cast<std::uint64_t>(mantissa_ >> 64),
                                    static_cast<std::uint64_t>(mantissa_), exponent_, isNegative_);
    }

private:
    static constexpr Mantissa powerOfTen(int n) {
        Mantissa p = 1;
        for (int i = 0; i < n; ++i)
            p *= 10;
        return p;
    }
    void compact() {
        if (mantissa_ == 0) {
            exponent_ = 0;
            isNegative_ = false;
            return;
        }
        while (mantissa_ % 10 == 0 && exponent_ < maximumExponent) {
            mantissa_ /= 10;
            ++exponent_;
        }
    }

    Mantissa mantissa_ = 0;
    int exponent_ = 0;
    bool isNegative_ = false;
};

} // namespace platform
