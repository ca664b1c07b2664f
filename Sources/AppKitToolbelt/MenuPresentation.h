#pragma once

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Events/Event.h"
#include "Platform/UI/Menus/Menu.h"
#include "Platform/UI/Representable/Representable.h"
#include "Platform/UI/Views/View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vtr {

/// A menu item that runs `closure` synchronously when chosen.
class ClosureMenuItem : public platform::ui::MenuItem {
public:
    ClosureMenuItem(std::string title, std::string keyEquivalent,
                    platform::ui::Event::ModifierFlags keyEquivalentModifierMask, bool isEnabled,
                    std::function<void()> action);

    /// The item's action.
    void tapped() const;

    const std::function<void()> closure;
};

/// Pops up a menu of `menuItems` at `location` (in the content's space) while `isPresented` is
/// true, and sets it back to false when the menu closes, however it closes.
struct MenuPresentationViewModifier {
    platform::ui::declarative::Binding<bool> isPresented;
    platform::ui::Point location;
    std::vector<std::shared_ptr<platform::ui::MenuItem>> menuItems;

    platform::ui::declarative::AnyView body(const platform::ui::declarative::AnyView& content) const;
};

/// The menu's delegate and what the menu presentation keeps between updates
/// (`NSMenuButtonRepresentable::Coordinator`).
class MenuButtonCoordinator : public platform::ui::MenuDelegate {
public:
    /// A menu with automatic enabling off, so that items keep their own enabled state.
    explicit MenuButtonCoordinator(std::function<void()> didClose);

    std::weak_ptr<platform::ui::View> view;
    platform::ui::Point location;
    const std::shared_ptr<platform::ui::Menu> menu;
    bool isPresented = false;
    /// Called when the menu closes (the delegate method of that name calls it).
    const std::function<void()> didClose;

    void menuDidClose(platform::ui::Menu& menu) override;
};

/// An invisible anchor over the content that keeps the menu and presents it from the binding.
struct NSMenuButtonRepresentable
    : platform::ui::ViewRepresentable<platform::ui::View, MenuButtonCoordinator> {
    NSMenuButtonRepresentable(platform::ui::declarative::Binding<bool> isPresented,
                              platform::ui::Point location,
                              std::vector<std::shared_ptr<platform::ui::MenuItem>> menuItems)
        : isPresented(std::move(isPresented)), location(location), menuItems(std::move(menuItems)) {}

    platform::ui::declarative::Binding<bool> isPresented;
    platform::ui::Point location;
    std::vector<std::shared_ptr<platform::ui::MenuItem>> menuItems;

    std::shared_ptr<Coordinator> makeCoordinator() const override;
    std::shared_ptr<platform::ui::View> makeView(Context& context) const override;
    /// Replaces the items, stores the anchor and location, and on a changed binding posts a task
    /// that pops the menu up if the binding is still true when it runs, else cancels its tracking.
    void updateView(platform::ui::View& view, Context& context) const override;
};

/// Pops up a menu of `items` at `location` while `isPresented` holds.
platform::ui::declarative::AnyView menu(const platform::ui::declarative::AnyView& view,
                                        platform::ui::declarative::Binding<bool> isPresented,
                                        platform::ui::Point location,
                                        std::vector<std::shared_ptr<platform::ui::MenuItem>> items);

} // namespace vtr
