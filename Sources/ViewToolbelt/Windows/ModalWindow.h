#pragma once

#include "ViewToolbelt/Windows/NonDrawingView.h"

#include "Platform/Foundation/Hasher.h"
#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Declarative/Hosting/HostingView.h"
#include "Platform/UI/Representable/Representable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vtr {

namespace declarative = platform::ui::declarative;

struct ModalWindowPresentationOptions {
    /// The presented controller's title; none gives the empty title.
    std::optional<std::string> windowTitle;

    friend bool operator==(const ModalWindowPresentationOptions&,
                           const ModalWindowPresentationOptions&) = default;
    /// A presence flag, then the title.
    std::size_t hashValue() const {
        return windowTitle ? platform::hashValues(true, *windowTitle) : platform::hashValues(false);
    }
};

/// Told by a `ModalHostingViewController` that its view will disappear.
class ModalHostingViewControllerDelegate {
public:
    virtual ~ModalHostingViewControllerDelegate() = default;
    virtual void hostingViewControllerWillDisappear() = 0;
};

/// A hosting controller that tells its delegate (held weakly) when its view will disappear.
class ModalHostingViewController : public declarative::HostingController {
public:
    using HostingController::HostingController;

    std::weak_ptr<ModalHostingViewControllerDelegate> delegate;

    void viewWillDisappear() override;
};

/// An invisible controller behind a view that presents a hosting controller as a modal window of
/// its view's window. Assigning `presentedViewController` presents (once the view is in a window)
/// or dismisses; `onDismiss` is a one-shot callback consumed by the next disappearance, deferred to
/// the main queue when the dismissal is the program's own, so that it runs after the update.
class ModalWindowPresentingViewController : public platform::ui::ViewController,
                                            public ModalHostingViewControllerDelegate {
public:
    ModalWindowPresentationOptions options;
    std::function<void()> onDismiss;

    const std::shared_ptr<ViewController>& presentedViewController() const {
        return presentedViewController_;
    }
    /// Stores `controller`, then presents or dismisses as the change asks.
    void setPresentedViewController(std::shared_ptr<ViewController> controller);

    bool hasPresented() const { return hasPresented_; }
    bool isProgrammaticallyDismissing() const { return isProgrammaticallyDismissing_; }

    void viewDidAppear() override;
    void hostingViewControllerWillDisappear() override;

protected:
    std::shared_ptr<platform::ui::View> loadView() override { return std::make_shared<NonDrawingView>(); }

private:
    void presentedViewControllerDidChange(const std::shared_ptr<ViewController>& previous);
    void present(const std::shared_ptr<ViewController>& controller);

    std::shared_ptr<ViewController> presentedViewController_;
    // From the request to present until the presented content's view will disappear.
    bool hasPresented_ = false;
    // Only while this controller dismisses its presented controller itself.
    bool isProgrammaticallyDismissing_ = false;
};

/// The presenting controller in the tree: each update installs `onDismiss` and presents, replaces
/// or dismisses the content built from the item.
template <typename Item>
struct ModalWindowPresentingViewControllerRepresentable;

template <typename Item>
struct ModalWindowCoordinator {
    std::optional<ModalWindowPresentationOptions> options;
    std::shared_ptr<ModalHostingViewController> hostingViewController;
};

template <typename Item>
struct ModalWindowPresentingViewControllerRepresentable
    : platform::ui::ViewControllerRepresentable<ModalWindowPresentingViewController,
                                                ModalWindowCoordinator<Item>> {
    using Context = platform::ui::RepresentableContext<ModalWindowCoordinator<Item>>;

    declarative::Binding<std::optional<Item>> item;
    ModalWindowPresentationOptions options;
    std::function<declarative::AnyView(const Item&)> content;
    std::function<void()> onDismiss;

    ModalWindowPresentingViewControllerRepresentable(declarative::Binding<std::optional<Item>> item,
                                                     ModalWindowPresentationOptions options,
                                                     std::function<declarative::AnyView(const Item&)> content,
                                                     std::function<void()> onDismiss)
        : item(std::move(item)), options(std::move(options)), content(std::move(content)),
          onDismiss(std::move(onDismiss)) {}

    std::shared_ptr<ModalWindowPresentingViewController> makeViewController(Context&) const override {
        return std::make_shared<ModalWindowPresentingViewController>();
    }

    void updateViewController(ModalWindowPresentingViewController& controller,
                              Context& context) const override {
        auto& coordinator = *context.coordinator;
        controller.onDismiss = onDismiss;
        const auto current = item.get();
        if (!current) {
            coordinator.hostingViewController = nullptr;
            controller.setPresentedViewController(nullptr);
            return;
        }
        if (coordinator.hostingViewController) {
            coordinator.hostingViewController->hostingView().setRootView(content(*current));
        } else {
            auto hosting = std::make_shared<ModalHostingViewController>(content(*current));
            hosting->delegate =
                std::static_pointer_cast<ModalWindowPresentingViewController>(controller.shared_from_this());
            coordinator.hostingViewController = hosting;
            controller.options = options;
            controller.setPresentedViewController(hosting);
        }
        coordinator.options = options;
    }
};

/// Presents the content built from the item in a modal window of the view's window while the item
/// is set and the view is in a window; clearing the item dismisses it, closing the window clears
/// the item. `onDismiss` runs once per dismissal, whichever side caused it.
template <typename Item>
struct ModalWindowModifier {
    declarative::Binding<std::optional<Item>> item;
    ModalWindowPresentationOptions options;
    std::function<void()> onDismiss;
    std::function<declarative::AnyView(const Item&)> content;

    declarative::AnyView body(declarative::AnyView modified) const {
        auto binding = item;
        auto callersDismiss = onDismiss;
        auto composed = [binding, callersDismiss] {
            binding.set(std::nullopt);
            if (callersDismiss) {
                callersDismiss();
            }
        };
        return modified.background(declarative::Representable(
            ModalWindowPresentingViewControllerRepresentable<Item>(item, options, content, composed)));
    }
};

template <typename Item>
declarative::AnyView modalWindow(const declarative::AnyView& view,
                                 declarative::Binding<std::optional<Item>> item,
                                 ModalWindowPresentationOptions options, std::function<void()> onDismiss,
                                 std::function<declarative::AnyView(const Item&)> content) {
    return ModalWindowModifier<Item>{std::move(item), std::move(options), std::move(onDismiss),
                                     std::move(content)}
        .body(view);
}

} // namespace vtr
