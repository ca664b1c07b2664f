#pragma once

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

/// The decision of a line-limit fit reader: two hidden copies of a text, one limited to the line
/// count and one not, report their heights; after every report in which both heights are
/// positive, `onChange` learns whether the text fits: the full height is at most the limited
/// height plus half a point. Equal answers are reported again. Both heights start at -1, so
/// nothing is reported until both copies have been measured; a new measurement replaces the old.
class LineLimitFit {
public:
    static constexpr platform::ui::Float tolerance = 0.5;

    explicit LineLimitFit(std::function<void(bool)> onChange) : onChange_(std::move(onChange)) {}

    void storeLimitedHeight(platform::ui::Float height);
    void storeFullHeight(platform::ui::Float height);

    platform::ui::Float limitedHeight() const { return limitedHeight_; }
    platform::ui::Float fullHeight() const { return fullHeight_; }

private:
    void decide();

    std::function<void(bool)> onChange_;
    platform::ui::Float limitedHeight_ = -1;
    platform::ui::Float fullHeight_ = -1;
};

} // namespace vtr
