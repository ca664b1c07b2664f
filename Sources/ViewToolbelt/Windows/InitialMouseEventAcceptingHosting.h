#pragma once

#include "Platform/UI/Declarative/Hosting/HostingView.h"

#include <memory>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// A hosting view that takes the first click into an inactive window as a click on its content.
class InitialMouseEventAcceptingHostingView : public declarative::HostingView {
public:
    static std::shared_ptr<InitialMouseEventAcceptingHostingView> make(declarative::AnyView rootView) {
        auto view = std::make_shared<InitialMouseEventAcceptingHostingView>(std::move(rootView));
        view->graph().setHostView(view);
        return view;
    }

    explicit InitialMouseEventAcceptingHostingView(declarative::AnyView rootView)
        : HostingView(std::move(rootView), {}) {
        acceptsFirstMouseForAllEvents = true;
    }
};

/// A hosting controller whose hosting view takes the first click into an inactive window. A view
/// set on it that is a hosting view is marked so in place; any other view is left as it is.
class InitialMouseEventAcceptingHostingViewController : public declarative::HostingController {
public:
    using HostingController::HostingController;

    void setView(std::shared_ptr<platform::ui::View> view) {
        HostingController::setView(std::move(view));
        replaceViewClass();
    }

protected:
    std::shared_ptr<platform::ui::View> loadView() override {
        auto view = HostingController::loadView();
        markFirstMouse(view);
        return view;
    }

private:
    void replaceViewClass() { markFirstMouse(view()); }
    static void markFirstMouse(const std::shared_ptr<platform::ui::View>& view) {
        if (auto hosting = std::dynamic_pointer_cast<declarative::HostingView>(view)) {
            hosting->acceptsFirstMouseForAllEvents = true;
        }
    }
};

} // namespace vtr
