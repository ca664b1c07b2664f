#pragma once

#include "Platform/UI/Representable/Representable.h"

#include <variant>

namespace vtr {

/// The kits' names for hosting a view or a view controller in the declarative tree. They are the UI
/// layer's representable interfaces: make, update, a static dismantle that does nothing unless the
/// adopter hides it with its own, and `sizeThatFits` returning none (the platform sizes the object)
/// unless overridden.
template <typename ViewType, typename Coordinator = std::monostate>
using PlatformAgnosticViewRepresentable = platform::ui::ViewRepresentable<ViewType, Coordinator>;

template <typename ViewControllerType, typename Coordinator = std::monostate>
using PlatformAgnosticViewControllerRepresentable =
    platform::ui::ViewControllerRepresentable<ViewControllerType, Coordinator>;

} // namespace vtr
