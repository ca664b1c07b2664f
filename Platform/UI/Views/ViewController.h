#pragma once

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Views/Responder.h"
#include "Platform/UI/Views/View.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

/// Owns a view and hears of its life: loaded once, appearing when the view enters a window,
/// disappearing when it leaves, laid out. It sits in the responder chain between its view and the
/// view's superview. Made with make_shared; main thread only.
class Window;

class ViewController : public Responder {
public:
    ViewController() = default;
    ~ViewController() override = default;

    /// The view, loaded on first use (`loadView`, then `viewDidLoad`).
    std::shared_ptr<View> view();
    void setView(std::shared_ptr<View> view);
    bool isViewLoaded() const { return view_ != nullptr; }

    std::string title;
    Size preferredContentSize;

    // Children: the parent owns them; a child refers to its parent weakly.
    const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
    std::shared_ptr<ViewController> parent() const { return parent_.lock(); }
    void addChild(std::shared_ptr<ViewController> child);
    void removeFromParent();

    // MARK: Modal windows

    /// Shows `controller` as the content of a modal window of its own, titled with its title,
    /// belonging to the window of this controller's view, and made key. When that window closes
    /// (by `dismiss` or by the user) the controller's view leaves it, so its disappear hooks run.
    void presentAsModalWindow(std::shared_ptr<ViewController> controller);
    /// Closes the modal window of `controller` when this controller presented it; else nothing.
    void dismiss(const std::shared_ptr<ViewController>& controller);
    /// The controllers this one presents, in order of presentation.
    std::vector<std::shared_ptr<ViewController>> presentedViewControllers() const;
    /// The window `controller` is presented in by this controller, or none.
    std::shared_ptr<Window> modalWindow(const std::shared_ptr<ViewController>& controller) const;
    /// The controller that presented this one, while it is presented.
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

    // Life-cycle hooks, called by the view tree (see View).
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
    virtual void viewWillLayout() {}
    virtual void viewDidLayout() {}

protected:
    /// Makes the view; the default is an empty view.
    virtual std::shared_ptr<View> loadView() { return std::make_shared<View>(); }

private:
    std::shared_ptr<View> view_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::weak_ptr<ViewController> parent_;

    struct Presentation {
        std::shared_ptr<ViewController> controller;
        std::shared_ptr<Window> window;
        // The window's will-close notification, which ends the presentation.
        NotificationCenter::ObserverToken willClose;
    };
    void presentationWindowWillClose(const Window* window);
    std::vector<Presentation> presentations_;
    std::weak_ptr<ViewController> presenting_;
};

} // namespace platform::ui
