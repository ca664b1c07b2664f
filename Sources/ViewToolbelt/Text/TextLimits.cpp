#include "ViewToolbelt/Text/TextLimits.h"

#include "CoreToolbelt/StringHelpers.h"

#include <algorithm>

namespace vtr {

std::optional<std::string> truncatedToMaxLength(std::string_view value, int maxLength) {
    const auto limit = static_cast<std::size_t>(std::max(maxLength, 0));
    if (characterCount(value) <= limit)
        return std::nullopt;
    return std::string(value.substr(0, characterPrefixLength(value, limit)));
}

void LineLimitFit::storeLimitedHeight(platform::ui::Float height) {
    limitedHeight_ = height;
    decide();
}

void LineLimitFit::storeFullHeight(platform::ui::Float height) {
    fullHeight_ = height;
    decide();
}

void LineLimitFit::decide() {
    if (!(limitedHeight_ > 0) || !(fullHeight_ > 0))
        return;
    if (onChange_)
        onChange_(fullHeight_ <= limitedHeight_ + tolerance);
}

} // namespace vtr
