#pragma once

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Geometry/Geometry.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vtr {

/// What a length-limited string becomes after it changed to `value`: its first `maxLength`
/// characters (extended grapheme clusters, never cut apart) when it has more, none when it fits
/// and is left alone. A negative limit counts as 0.
std::optional<std::string> truncatedToMaxLength(std::string_view value, int maxLength);

/// Whether a text fits its line limit, from the measured heights of a copy limited to the line
/// count and an unlimited copy: the full height is at most the limited height plus half a point.
/// None until both heights are positive (a copy not measured yet, or an empty text).
std::optional<bool> lineLimitFits(platform::ui::Float limitedHeight, platform::ui::Float fullHeight);

/// Reports whether the content fits within `lineLimit` lines. Two hidden copies of the content,
/// one limited to the line count and one unlimited, each fixed to its ideal height at the content's
/// width, sit behind it; after every height either copy reports, once both are positive,
/// `onChange` learns the answer (equal answers again too). A new `sizingViewId` rebuilds and
/// measures the copies again; the last heights stay until new measurements replace them.
struct LineLimitFitReader {
    int lineLimit = 1;
    int sizingViewId = 0;
    std::function<void(bool)> onChange;

    platform::ui::declarative::AnyView body(platform::ui::declarative::AnyView content) const;
};

/// Keeps a bound string at most `maxLength` characters long: after each change to a longer string
/// it writes back the string's first `maxLength` characters (see `truncatedToMaxLength`). The value
/// the view first shows is not shortened until it changes.
struct MaxLengthModifier {
    int maxLength = 0;
    platform::ui::declarative::Binding<std::string> value;

    platform::ui::declarative::AnyView body(platform::ui::declarative::AnyView content) const;
};

} // namespace vtr
