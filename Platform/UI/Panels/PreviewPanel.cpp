/*
 * Keeps one shared preview panel and decides which responder controls it. Coming to the front
 * searches the key window's responder chain and ends the old controller's control before the new
 * one's begins. Controller and data source are held weakly, so either can go away without notice,
 * and the item count is a snapshot from the last reload.
 */
#include "Platform/UI/Panels/PreviewPanel.h"

#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Views/Responder.h"
#include "Platform/UI/Windows/Window.h"

namespace platform::ui {

namespace {
struct SharedPanel {
    // Tells "not made yet" from "set to null", so `shared()` makes no panel after
    // `setShared(nullptr)`.
    bool made = false;
    std::shared_ptr<PreviewPanel> panel;
};
SharedPanel& sharedPanel() {
    static SharedPanel shared;
    return shared;
}
} // namespace

std::shared_ptr<PreviewPanel> PreviewPanel::shared() {
    preconditionMainThread();
    auto& shared = sharedPanel();
    if (!shared.made) {
        shared.made = true;
        shared.panel = std::make_shared<PreviewPanel>();
    }
    return shared.panel;
}

void PreviewPanel::setShared(std::shared_ptr<PreviewPanel> panel) {
    preconditionMainThread();
    sharedPanel() = {true, std::move(panel)};
}

void PreviewPanel::makeKeyAndOrderFront() {
    preconditionMainThread();
    visible_ = true;
    updateController();
}

void PreviewPanel::updateController() {
    preconditionMainThread();
    std::shared_ptr<Responder> found;
    auto application = Application::shared();
    if (auto window = application ? application->keyWindow() : nullptr) {
        for (auto responder = window->firstResponder(); responder; responder = responder->nextResponder()) {
            if (responder->acceptsPreviewPanelControl(*this)) {
                found = responder;
                break;
            }
        }
    }
    auto current = controller_.lock();
    // Also true when both are null. An unchanged controller gets no end and begin pair, and
    // nothing is reloaded.
    if (found == current) {
        return;
    }
    if (current) {
        current->endPreviewPanelControl(*this);
    }
    controller_ = found;
    if (found) {
        found->beginPreviewPanelControl(*this);
        // Comes after the begin call, so a data source the controller sets there is the one
        // counted.
        reloadData();
    }
}

void PreviewPanel::close() {
    preconditionMainThread();
    visible_ = false;
    if (auto current = controller_.lock()) {
        // Cleared first, so during the callback the panel is already hidden and without a
        // controller.
        controller_.reset();
        current->endPreviewPanelControl(*this);
    }
}

void PreviewPanel::reloadData() {
    preconditionMainThread();
    ++reloadCount_;
    auto source = dataSource_.lock();
    itemCount_ = source ? source->numberOfPreviewItems(*this) : 0;
}

} // namespace platform::ui
