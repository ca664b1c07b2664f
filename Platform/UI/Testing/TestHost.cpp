#include "Platform/UI/Testing/TestHost.h"

namespace platform::ui::testing {

TestHost::TestHost(declarative::AnyView root, Size size)
    : application(Application::make(clock)), driver(clock), window(Window::make({{}, size})),
      hostingView(declarative::HostingView::make(std::move(root), {{}, size})) {
    window->setContentView(hostingView);
    window->orderFront();
    settle();
}

TestHost::~TestHost() {
    hostingView.reset();
    window->close();
    window.reset();
    settle();
}

void TestHost::resize(Size size) {
    window->setFrame({window->frame().origin, size});
    hostingView->setFrameSize(size);
    hostingView->sizeDidChange();
    settle();
}

bool TestHost::press(const Any& tag) {
    declarative::Node* node = find(tag);
    if (!node || !node->performPrimaryAction()) {
        return false;
    }
    settle();
    return true;
}

std::string TestHost::dump() {
    std::string out;
    for (const auto& child : graph().root().snapshot().children) {
        out += child.dump();
    }
    return out;
}

} // namespace platform::ui::testing
