#pragma once

#include "ViewToolbelt/Geometry/GeometryReading.h"

#include "Platform/UI/Declarative/Declarative.h"

#include <functional>
#include <memory>
#include <optional>

namespace vtr {

namespace declarative = platform::ui::declarative;
using platform::ui::Float;
using platform::ui::Rect;

/// The top line at which headers stick, in the host's space (only its y carries meaning).
struct ScrollViewContainerFrameKey {
    using Value = Rect;
    static Value defaultValue() { return {}; }
    static bool valuesEqual(const Rect& a, const Rect& b) { return a == b; }
};

/// Asks the host to show a pinned header; returns the registration's token, or null.
struct AddStickyHeaderKey {
    using Value = std::function<std::shared_ptr<void>(declarative::AnyView)>;
    static Value defaultValue() {
        return [](declarative::AnyView) { return std::shared_ptr<void>(); };
    }
};

/// Asks the host to drop the registration of a token.
struct RemoveStickyHeaderKey {
    using Value = std::function<void(std::shared_ptr<void>)>;
    static Value defaultValue() {
        return [](std::shared_ptr<void>) {};
    }
};

/// Whether a section's header sticks, and how far the pinned copy is pushed up.
struct StickyHeaderPlacement {
    bool isSticky = false;
    Float bounceOffset = 0;
    friend bool operator==(const StickyHeaderPlacement&, const StickyHeaderPlacement&) = default;
};

/// The placement of a section's header: `topLine` is where headers stick, `sectionMinY` the top of
/// the section and `sectionHeight` its height, all in one space. `insets.top` is how far the section
/// must have passed the line before its header sticks, `insets.bottom` how long the pinned header
/// takes to leave at its end.
StickyHeaderPlacement stickyHeaderPlacement(Float topLine, Float sectionMinY, Float sectionHeight,
                                            VerticalInsets insets, bool bounce);

/// Publishes the container's top line (its top safe-area inset plus `additionalOffset`) to the
/// sticky headers inside it. A new offset is applied to the last measurement at once.
declarative::AnyView stickyHeaderSupport(declarative::AnyView content, Float additionalOffset = 0);

/// An invisible tracker to place over a section (it takes the section's size): while the section
/// passes under the container's top line it keeps a pinned copy of `header` registered with the
/// host. A change of `renderTrigger` registers the copy again from the current `header`.
declarative::AnyView StickyHeaderView(declarative::Binding<std::optional<platform::Any>> renderTrigger,
                                      VerticalInsets insets, bool bounce, declarative::AnyView header);

/// The pinned copy the host receives: the header at full width, aligned trailing, moved by the
/// tracker's bounce offset and clipped.
declarative::AnyView WrappedStickyHeaderView(declarative::Binding<Float> offset, declarative::AnyView header);

} // namespace vtr
