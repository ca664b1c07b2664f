#include "Platform/UI/Declarative/Hosting/HostingView.h"

namespace platform::ui::declarative {

std::shared_ptr<HostingView> HostingView::make(AnyView rootView, Rect frame) {
    auto view = std::make_shared<HostingView>(std::move(rootView), frame);
    view->graph_.setHostView(view);
    return view;
}

HostingView::HostingView(AnyView rootView, Rect frame) : View(frame), graph_(std::move(rootView)) {
    graph_.setSize(frame.size);
}

} // namespace platform::ui::declarative
