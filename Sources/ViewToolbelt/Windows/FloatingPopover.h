#pragma once

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Windows/Window.h"

#include <memory>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// Makes the popover that shows the view float: once the view is in the popover's window, the
/// popover's anchor arrow is hidden and, unless `animates`, the window's open and close animation
/// is switched off. A hidden window finder behind the content does it.
struct FloatingPopoverViewModifier {
    bool animates = false;
    declarative::AnyView body(declarative::AnyView content) const;

    /// What the modifier does for `window`, the window the view has moved to (none: nothing). Each
    /// setting is applied only where the window or popover offers it; nothing is reported.
    static void makeFloat(const std::shared_ptr<platform::ui::Window>& window, bool animates);
};

/// `view` shown floating when it is a popover's content; see `FloatingPopoverViewModifier`.
declarative::AnyView floatingPopover(const declarative::AnyView& view, bool animates = false);

} // namespace vtr
