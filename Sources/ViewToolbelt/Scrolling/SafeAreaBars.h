#pragma once

#include "Platform/UI/Declarative/Declarative.h"

#include <optional>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// Pins `bar` to the top or bottom edge of `content`: a safe-area bar from version 26 on (with
/// `forceSystemColorScheme`, the bar's content gets the colour scheme around `content`), a plain
/// safe-area inset before. The version decides the view's structure.
declarative::AnyView safeAreaBarIfAvailable(declarative::AnyView content, platform::ui::Edge edge,
                                            platform::ui::HorizontalAlignment alignment,
                                            std::optional<platform::ui::Float> spacing,
                                            bool forceSystemColorScheme, declarative::AnyView bar);

/// The scroll edge effect switches: this platform has no edge effect, so both leave the view as it is.
inline declarative::AnyView scrollEdgeEffectHiddenIfAvailable(declarative::AnyView content, bool) {
    return content;
}
inline declarative::AnyView scrollEdgeEffectHiddenAtTopOfScroll(declarative::AnyView content) {
    return content;
}

/// How a scroll view dismisses the keyboard, nameable on every system version.
enum class SafeScrollDismissesKeyboardMode { automatic, interactively, never };

} // namespace vtr
