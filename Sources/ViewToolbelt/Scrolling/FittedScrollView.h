#pragma once

#include "ViewToolbelt/TypeErasers/TypeErasers.h"

#include "Platform/UI/Declarative/Declarative.h"

#include <optional>

namespace vtr {

namespace declarative = platform::ui::declarative;
using platform::ui::Float;

/// The height of a fitted scroll view: none until the content is measured, then the content's
/// height, capped by `maxHeight`.
std::optional<Float> fittedScrollHeight(std::optional<Float> contentHeight, std::optional<Float> maxHeight);
/// Whether the content overflows the maximum (strictly taller).
bool fittedScrollOverflows(std::optional<Float> contentHeight, std::optional<Float> maxHeight);

/// A vertical scroll view as tall as its content up to `maxHeight`; `overflowModifier` restyles it
/// while the content is taller. The last modifier is always an `AnyViewModifier`, so switching keeps
/// the view's structure.
declarative::AnyView FittedScrollView(std::optional<Float> maxHeight,
                                      std::optional<AnyViewModifier> overflowModifier,
                                      declarative::AnyView content);

/// Writes the vertical position of its place in the nearest scroll view into `offset`; put first in
/// the scrolled content, it reads the scroll offset. It takes no room.
declarative::AnyView ScrollOffsetReader(declarative::Binding<Float> offset);

/// Lets the scroll view bounce vertically only when its content is taller than it.
declarative::AnyView scrollViewBounceIfNeeded(declarative::AnyView content);

/// Roles a scroll anchor can play, nameable on every system version.
enum class ScrollAnchorRoleIfAvailable { initialOffset, sizeChanges, alignment };

} // namespace vtr
