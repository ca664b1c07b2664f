#pragma once

#include "Platform/Foundation/NSObject.h"
#include "Platform/UI/Events/Event.h"
#include "Platform/UI/Geometry/Geometry.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class Menu;
class View;

/// One entry of a menu: a title, a key equivalent and an action, enabled or not.
class MenuItem : public virtual NSObject, public std::enable_shared_from_this<MenuItem> {
public:
    explicit MenuItem(std::string title = {}, std::string keyEquivalent = {})
        : title(std::move(title)), keyEquivalent(std::move(keyEquivalent)) {}
    ~MenuItem() override = default;

    std::string title;
    std::string keyEquivalent;
    Event::ModifierFlags keyEquivalentModifierMask = Event::command;
    bool isEnabled = true;
    /// What choosing the item does; none for an item without an action.
    std::function<void(MenuItem&)> action;
};

/// Told when a menu opens and closes.
class MenuDelegate {
public:
    virtual ~MenuDelegate() = default;
    virtual void menuWillOpen(Menu& menu) { (void)menu; }
    /// Called once per closing, whatever closed the menu: a choice, a click outside, a cancel.
    virtual void menuDidClose(Menu& menu) { (void)menu; }
};

/// A menu of items, popped up at a point in a view. Nothing is shown: an open menu waits for the
/// user side (`choose`, `clickOutside`) or the program (`cancelTracking`) to close it, and every
/// pop-up is recorded. With `autoenablesItems`, popping up enables each item that has an action.
/// Main thread only.
class Menu : public std::enable_shared_from_this<Menu> {
public:
    explicit Menu(std::string title = {}) : title(std::move(title)) {}

    std::string title;
    bool autoenablesItems = true;
    std::weak_ptr<MenuDelegate> delegate;

    const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
    void setItemArray(std::vector<std::shared_ptr<MenuItem>> items) { items_ = std::move(items); }
    void addItem(std::shared_ptr<MenuItem> item) { items_.push_back(std::move(item)); }

    /// Opens the menu at `location` in `view`'s space, `item` (when given) under the pointer.
    /// False when it is open already.
    bool popUp(const std::shared_ptr<MenuItem>& item, Point location, const std::shared_ptr<View>& view);
    /// Closes an open menu without a choice.
    void cancelTracking();
    bool isOpen() const { return open_; }
    /// The menu being tracked (one at a time, as with a real pointer), or null.
    static std::shared_ptr<Menu> openMenu();

    struct PopUp {
        Point location;
        std::weak_ptr<View> view;
    };
    /// Every pop-up so far, in order.
    const std::vector<PopUp>& popUps() const { return popUps_; }

    // MARK: The user side

    /// Chooses the item at `index` of an open menu: it closes, then an enabled item's action runs.
    /// False when the menu is closed or the item is disabled or missing (the menu stays open).
    bool choose(std::size_t index);
    /// Clicks beside an open menu, which closes it.
    void clickOutside();

private:
    void close();

    std::vector<std::shared_ptr<MenuItem>> items_;
    std::vector<PopUp> popUps_;
    bool open_ = false;
};

} // namespace platform::ui
