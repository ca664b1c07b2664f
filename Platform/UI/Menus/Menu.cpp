/*
 * Tracks which menu is open, through one weak reference shared by all menus. Popping up marks a
 * menu open, closes another one still being tracked, and only then tells the delegate. A choice,
 * an outside click and a cancel all end in the same private close, which clears the state before
 * reporting it.
 */
#include "Platform/UI/Menus/Menu.h"

#include "Platform/UI/Application/MainThread.h"

namespace platform::ui {

namespace {
// The menu being tracked; main thread only.
std::weak_ptr<Menu>& tracked() {
    static std::weak_ptr<Menu> menu;
    return menu;
}
} // namespace

std::shared_ptr<Menu> Menu::openMenu() {
    preconditionMainThread();
    return tracked().lock();
}

bool Menu::popUp(const std::shared_ptr<MenuItem>& item, Point location, const std::shared_ptr<View>& view) {
    preconditionMainThread();
    (void)item;
    if (open_) {
        return false;
    }
    if (autoenablesItems) {
        // Only switches items on: one without an action keeps the `isEnabled` it already had.
        for (const auto& entry : items_) {
            if (entry->action) {
                entry->isEnabled = true;
            }
        }
    }
    popUps_.push_back({location, view});
    open_ = true;
    // Popping up one menu ends the tracking of another.
    if (auto other = tracked().lock(); other && other.get() != this) {
        other->close();
    }
    tracked() = weak_from_this();
    if (auto d = delegate.lock()) {
        d->menuWillOpen(*this);
    }
    return true;
}

void Menu::cancelTracking() {
    preconditionMainThread();
    close();
}

bool Menu::choose(std::size_t index) {
    preconditionMainThread();
    if (!open_ || index >= items_.size() || !items_[index]->isEnabled) {
        return false;
    }
    // Holds the item through `close()`, whose delegate call may replace the item array.
    auto item = items_[index];
    close();
    if (item->action) {
        item->action(*item);
    }
    return true;
}

void Menu::clickOutside() {
    preconditionMainThread();
    close();
}

void Menu::close() {
    if (!open_) {
        return;
    }
    // Cleared before the delegate hears of it, so `menuDidClose` may pop this menu up again.
    open_ = false;
    if (tracked().lock().get() == this) {
        tracked().reset();
    }
    if (auto d = delegate.lock()) {
        d->menuDidClose(*this);
    }
}

} // namespace platform::ui
