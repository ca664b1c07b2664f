#pragma once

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
};

} // namespace platform::ui
