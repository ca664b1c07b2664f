/*
 * Shows a menu over declarative content, driven by a presentation binding. The modifier overlays
 * an invisible anchor view; each update copies the items, location and binding value into the
 * coordinator, and a change of that value queues opening or closing the menu. When the menu closes
 * by itself, the coordinator queues setting the binding back to false. Both directions go through
 * the main queue, so neither runs inside the update or callback that caused it.
 */
#include "AppKitToolbelt/MenuPresentation.h"

#include "Platform/UI/Application/Application.h"

namespace vtr {

namespace ui = platform::ui;
namespace declarative = platform::ui::declarative;

namespace {
// Runs `work` on a later turn of the main queue: after the current update has finished.
void onMainActor(std::function<void()> work) {
    // Without a shared application there is no queue to use, and the work is dropped.
    if (auto application = ui::Application::shared()) {
        application->mainQueue().dispatch(std::move(work));
    }
}
} // namespace

ClosureMenuItem::ClosureMenuItem(std::string title, std::string keyEquivalent,
                                 ui::Event::ModifierFlags keyEquivalentModifierMask, bool isEnabled,
                                 std::function<void()> action)
    : MenuItem(std::move(title), std::move(keyEquivalent)), closure(std::move(action)) {
    // The cast holds because this action is installed on a ClosureMenuItem. Taking the item as an
    // argument instead of capturing `this` keeps the item from holding a reference to itself.
    this->action = [](ui::MenuItem& item) { static_cast<ClosureMenuItem&>(item).tapped(); };
    this->keyEquivalentModifierMask = keyEquivalentModifierMask;
    this->isEnabled = isEnabled;
}

void ClosureMenuItem::tapped() const {
    if (closure) {
        closure();
    }
}

MenuButtonCoordinator::MenuButtonCoordinator(std::function<void()> didClose)
    : menu(std::make_shared<ui::Menu>()), didClose(std::move(didClose)) {
    // With automatic enabling on, the menu could override the `isEnabled` value each item was
    // given.
    menu->autoenablesItems = false;
}

void MenuButtonCoordinator::menuDidClose(ui::Menu&) {
    if (didClose) {
        didClose();
    }
}

std::shared_ptr<MenuButtonCoordinator> NSMenuButtonRepresentable::makeCoordinator() const {
    // The closure holds its own copy of the binding, so it does not depend on the representable
    // that made the coordinator.
    auto coordinator = std::make_shared<MenuButtonCoordinator>(
        [isPresented = isPresented] { onMainActor([isPresented] { isPresented.set(false); }); });
    coordinator->menu->delegate = coordinator;
    return coordinator;
}

namespace {
// The menu's anchor lies over the content but takes no part in hit testing: clicks reach the content.
class MenuAnchorView final : public ui::View {
public:
    std::shared_ptr<ui::View> hitTest(ui::Point point) override {
        (void)point;
        return nullptr;
    }
};
} // namespace

std::shared_ptr<ui::View> NSMenuButtonRepresentable::makeView(Context&) const {
    auto view = std::make_shared<MenuAnchorView>();
    view->setAlphaValue(0);
    return view;
}

// Items, anchor and location are refreshed on every update, even when presentation has not
// changed, so a queued opening uses the latest values.
void NSMenuButtonRepresentable::updateView(ui::View& view, Context& context) const {
    const auto& coordinator = context.coordinator;
    coordinator->menu->setItemArray(menuItems);
    coordinator->view = std::static_pointer_cast<ui::View>(view.shared_from_this());
    coordinator->location = location;
    const bool presented = isPresented.get();
    // Stores the new value and yields the old one in one step, so repeated updates with the same
    // value queue nothing.
    const bool previous = std::exchange(coordinator->isPresented, presented);
    if (presented == previous) {
        return;
    }
    onMainActor([weak = std::weak_ptr<MenuButtonCoordinator>(coordinator)] {
        auto coordinator = weak.lock();
        if (!coordinator) {
            return;
        }
        // The state is read when the block runs, not when it was queued. If the binding goes true
        // and then false before the queue gets to it, both blocks find false and the menu is never
        // opened.
        if (coordinator->isPresented) {
            coordinator->menu->popUp(nullptr, coordinator->location, coordinator->view.lock());
        } else {
            coordinator->menu->cancelTracking();
        }
    });
}

declarative::AnyView MenuPresentationViewModifier::body(const declarative::AnyView& content) const {
    // Hit testing is switched off for the overlay as a whole, in addition to the anchor view's own
    // refusal of hits.
    return content.overlay(
        declarative::Representable(NSMenuButtonRepresentable(isPresented, location, menuItems))
            .allowsHitTesting(false));
}

declarative::AnyView menu(const declarative::AnyView& view, declarative::Binding<bool> isPresented,
                          ui::Point location, std::vector<std::shared_ptr<ui::MenuItem>> items) {
    return view.modifier(MenuPresentationViewModifier{std::move(isPresented), location, std::move(items)});
}

} // namespace vtr
