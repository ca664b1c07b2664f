#pragma once

#include "Localization/SmallStrings.h"

#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/Locale.h"

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vtr {

/// A user-visible text written once, in English: the key is that text with "%@" where each value
/// goes, and is also its lookup key in the string tables; the values are set aside as arguments.
///
///     CustomLocalizedStringKey key = "Retry";                       // a plain literal
///     auto failed = CustomLocalizedStringKey::interpolated(
///         "Failed to update user data. Please try again.\nError: ", message);
///
/// In `interpolated`, string literals (character arrays) are the literal parts and every other
/// part is an inserted value: text, or a number, which contributes its textual description (an
/// integer's decimal digits; a floating-point value's shortest round-trip form: "2.5", "1.0",
/// "1e-05", "nan").
struct CustomLocalizedStringKey {
    /// What one "%@" of the key contributes.
    class Argument {
    public:
        /// The text itself.
        static Argument plain(std::string text) { return Argument(std::move(text)); }
        /// The function's result for the locale of the table in use.
        static Argument formatted(std::function<std::string(const platform::Locale&)> format) {
            return Argument(std::move(format));
        }

        std::string text(const platform::Locale& locale) const;
        /// The text of a `plain` argument; nullptr for a `formatted` one.
        const std::string* plainText() const { return std::get_if<std::string>(&value_); }

    private:
        using Formatter = std::function<std::string(const platform::Locale&)>;
        explicit Argument(std::string text) : value_(std::move(text)) {}
        explicit Argument(Formatter format) : value_(std::move(format)) {}
        std::variant<std::string, Formatter> value_;
    };

    /// Builds the key and arguments of an interpolated literal, part by part.
    struct StringInterpolation {
        /// Room reserved for the literal's length and, when not negative, the interpolations.
        StringInterpolation(std::size_t literalCapacity, std::ptrdiff_t interpolationCount);

        /// Appends literal text, with every "%%" in it stored as "%%%%".
        void appendLiteral(std::string_view literal);
        /// Appends "%@" to the key and the text as a plain argument.
        void appendInterpolation(std::string_view text);
        template <typename N>
        requires((std::integral<N> && !std::same_as<N, bool> && !std::same_as<N, char>) ||
                 std::same_as<N, double> || std::same_as<N, float>) void appendInterpolation(N value) {
            appendInterpolation(std::string_view(platform::describe(value)));
        }

        std::string key;
        std::vector<Argument> arguments;
    };

    /// A literal without interpolation: the key unchanged, no arguments.
    CustomLocalizedStringKey(const char* literal) : key(literal) {}
    explicit CustomLocalizedStringKey(std::string literal) : key(std::move(literal)) {}
    explicit CustomLocalizedStringKey(StringInterpolation interpolation)
        : key(std::move(interpolation.key)), arguments(std::move(interpolation.arguments)) {}

    /// An interpolated literal from its parts in order (see above).
    template <typename... Parts>
    static CustomLocalizedStringKey interpolated(const Parts&... parts) {
        constexpr std::size_t literalCapacity = (std::size_t(0) + ... + literalLength<Parts>());
        constexpr std::ptrdiff_t interpolationCount =
            (std::ptrdiff_t(0) + ... + (std::is_array_v<Parts> ? 0 : 1));
        StringInterpolation builder(literalCapacity, interpolationCount);
        (append(builder, parts), ...);
        return CustomLocalizedStringKey(std::move(builder));
    }

    std::string key;
    std::vector<Argument> arguments;

private:
    template <typename Part>
    static constexpr std::size_t literalLength() {
        if constexpr (std::is_array_v<Part>) {
            return std::extent_v<Part> - 1;
        } else {
            return 0;
        }
    }
    template <typename Part>
    static void append(StringInterpolation& builder, const Part& part) {
        if constexpr (std::is_array_v<Part>) {
            builder.appendLiteral(std::string_view(part));
        } else {
            builder.appendInterpolation(part);
        }
    }
};

/// The key's text in the device-language table (else the default's text, else the key's), with
/// the arguments of the default when one is given, else the key's, put in: "%@" takes the next
/// argument and "%N$@" argument N, "%%" prints "%" (a stored "%%%%" first becomes "%%"), every other
/// "%" sequence stays as written and a placeholder without an argument prints nothing. Without
/// arguments the text is returned as found. Never fails.
std::string localized(const CustomLocalizedStringKey& key,
                      const std::optional<CustomLocalizedStringKey>& defaultValue = std::nullopt,
                      const std::optional<std::vector<platform::Locale>>& preferredLocales = std::nullopt,
                      SmallStrings& strings = SmallStrings::shared());

/// The formatting step of `localized`: substitutes only "%@" and "%N$@" and turns "%%" into "%".
/// Translations are outside input, so their text is never a printf format.
std::string formatLocalizedText(std::string_view text, const std::vector<std::string>& arguments);

} // namespace vtr
