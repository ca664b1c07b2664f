/*
 * Limits text in two ways: by cutting a bound string to a number of characters, and by reporting
 * whether content fits a number of lines. The decisions sit in two free functions, and the view
 * builders supply them with measured heights or changed values.
 */
#include "ViewToolbelt/Text/TextLimits.h"

#include "CoreToolbelt/StringHelpers.h"

#include <algorithm>

namespace vtr {

namespace declarative = platform::ui::declarative;
using platform::ui::Float;

std::optional<std::string> truncatedToMaxLength(std::string_view value, int maxLength) {
    // Clamped before the cast, since -1 as std::size_t would be a huge limit that nothing exceeds.
    const auto limit = static_cast<std::size_t>(std::max(maxLength, 0));
    if (characterCount(value) <= limit)
        return std::nullopt;
    return std::string(value.substr(0, characterPrefixLength(value, limit)));
}

std::optional<bool> lineLimitFits(Float limitedHeight, Float fullHeight) {
    // Written as a negated comparison so that NaN counts as not measured too.
    if (!(limitedHeight > 0) || !(fullHeight > 0))
        return std::nullopt;
    // With a limited height of 40, a full height of 40.3 fits and one of 60 does not.
    return fullHeight <= limitedHeight + 0.5;
}

declarative::AnyView LineLimitFitReader::body(declarative::AnyView content) const {
    return declarative::ViewBody(
        "LineLimitFitReader", [content, reader = *this](declarative::ViewContext& context) {
            // Not positive until measured, so that nothing is reported before both copies are.
            const auto limitedHeight = context.state<Float>(-1);
            const auto fullHeight = context.state<Float>(-1);
            const auto report = [limitedHeight, fullHeight, onChange = reader.onChange] {
                if (const auto fits = lineLimitFits(*limitedHeight, *fullHeight); fits && onChange)
                    onChange(*fits);
            };
            // The references are used only during this evaluation; the geometry callback outlives
            // it and therefore holds its own copies of `height` and `report`.
            const auto measured = [&content, &report](std::optional<int> lines,
                                                      declarative::State<Float> height) {
                return content.lineLimit(lines)
                    .fixedSize(false, true)
                    .onGeometryChange<Float>(
                        [](const declarative::GeometryProxy& geometry) { return geometry.size().height; },
                        [height, report](const Float& value) {
                            height.set(value);
                            report();
                        })
                    .hidden();
            };
            const auto copies = declarative::ZStack({measured(reader.lineLimit, limitedHeight),
                                                     measured(std::nullopt, fullHeight)})
                                    .id(platform::Any(reader.sizingViewId));
            return content.background(copies);
        });
}

// The string written back already fits, so a change caused by that write yields no truncation and
// the cycle ends.
declarative::AnyView MaxLengthModifier::body(declarative::AnyView content) const {
    return content.onChange<std::string>(
        value.get(),
        [binding = value, maxLength = maxLength](const std::string&, const std::string& newValue) {
            if (auto truncated = truncatedToMaxLength(newValue, maxLength))
                binding.set(std::move(*truncated));
        },
        false);
}

} // namespace vtr
