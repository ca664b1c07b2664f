/*
 * Building a key escapes its literal text and leaves one "%@" for each inserted value, whose text
 * is kept as an argument. `localized` then looks the key up, resolves the arguments for the locale
 * of the table that answered and hands template and texts to `formatLocalizedText`. That formatter
 * is one pass that never rescans what it inserted, so a "%@" inside an argument is printed as it
 * is.
 */
#include "Localization/CustomLocalizedStringKey.h"

namespace vtr {

namespace {

/// `text` with every `from` replaced by `to`, scanning left to right without overlaps.
std::string replacingOccurrences(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    // `from` must not be empty, since `at` would then stop advancing.
    for (std::size_t at = 0; at < text.size();) {
        const auto found = text.find(from, at);
        if (found == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, found - at);
        out += to;
        at = found + from.size();
    }
    return out;
}

} // namespace

std::string CustomLocalizedStringKey::Argument::text(const platform::Locale& locale) const {
    if (const auto* plain = std::get_if<std::string>(&value_)) {
        return *plain;
    }
    // A formatter holding no function gives an empty text, as calling it would throw.
    const auto& format = std::get<Formatter>(value_);
    return format ? format(locale) : std::string();
}

CustomLocalizedStringKey::StringInterpolation::StringInterpolation(std::size_t literalCapacity,
                                                                   std::ptrdiff_t interpolationCount) {
    key.reserve(literalCapacity);
    // A negative count cast to an unsigned size would become huge and make `reserve` throw.
    if (interpolationCount > 0) {
        arguments.reserve(static_cast<std::size_t>(interpolationCount));
    }
}

void CustomLocalizedStringKey::StringInterpolation::appendLiteral(std::string_view literal) {
    key += replacingOccurrences(literal, "%%", "%%%%");
}

void CustomLocalizedStringKey::StringInterpolation::appendInterpolation(std::string_view text) {
    key += "%@";
    arguments.push_back(Argument::plain(std::string(text)));
}

std::string formatLocalizedText(std::string_view text, const std::vector<std::string>& arguments) {
    std::string out;
    out.reserve(text.size());
    std::size_t next = 0;
    const auto argument = [&](std::size_t index) {
        if (index < arguments.size()) {
            out += arguments[index];
        }
    };
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        // Handling a final "%" here keeps the reads of `text[at + 1]` below in range.
        if (c != '%' || at + 1 == text.size()) {
            out += c;
            ++at;
            continue;
        }
        if (text[at + 1] == '%') {
            out += '%';
            at += 2;
            continue;
        }
        if (text[at + 1] == '@') {
            // Only "%@" moves `next`; numbered placeholders do not. With arguments a and b, "%2$@
            // %@" prints "b a".
            argument(next++);
            at += 2;
            continue;
        }
        // "%N$@": argument N, counted from 1.
        std::size_t digits = at + 1;
        std::size_t position = 0;
        // The cap keeps `position` from overflowing. A longer run stops on a digit instead of "$",
        // so it stays as written.
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && position < 1000000) {
            position = position * 10 + static_cast<std::size_t>(text[digits] - '0');
            ++digits;
        }
        if (digits > at + 1 && digits + 1 < text.size() && text[digits] == '$' && text[digits + 1] == '@') {
            // "%0$@" is consumed but prints nothing; subtracting 1 from zero would wrap.
            if (position > 0) {
                argument(position - 1);
            }
            at = digits + 2;
            continue;
        }
        out += c; // any other conversion stays as written
        ++at;
    }
    return out;
}

std::string localized(const CustomLocalizedStringKey& key,
                      const std::optional<CustomLocalizedStringKey>& defaultValue,
                      const std::optional<std::vector<platform::Locale>>& preferredLocales,
                      SmallStrings& strings) {
    const auto answer = strings.lookUp(
        key.key, defaultValue ? std::optional(defaultValue->key) : std::nullopt, preferredLocales);
    // The arguments must belong to the same key as the fallback text, so a default without
    // arguments also sets those of `key` aside.
    const auto& arguments = defaultValue ? defaultValue->arguments : key.arguments;
    if (arguments.empty()) {
        return answer.text;
    }
    const platform::Locale locale(answer.localeIdentifier);
    std::vector<std::string> texts;
    texts.reserve(arguments.size());
    for (const auto& argument : arguments) {
        texts.push_back(argument.text(locale));
    }
    // Unescaping touches the template before the arguments go in, so percent signs inside an
    // argument are kept.
    return formatLocalizedText(replacingOccurrences(answer.text, "%%%%", "%%"), texts);
}

} // namespace vtr
