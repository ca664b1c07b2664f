#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/UI/Panels/PreviewPanel.h"
#include "Platform/UI/Views/Responder.h"
#include "Platform/UI/Windows/Window.h"

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vtr {

/// What a preview panel responder shows: `previewItems()`, in display order, of an `Item` type that
/// is a shared pointer to a `platform::ui::PreviewItem`.
template <typename C>
concept PreviewPanelController = requires(const C& controller) {
    typename C::Item;
    { controller.previewItems() } -> std::convertible_to<std::vector<typename C::Item>>;
}
&&std::convertible_to<typename C::Item, std::shared_ptr<const platform::ui::PreviewItem>>;

/// A responder a screen makes first responder of its window to show its controller's items in the
/// shared preview panel: it takes control of the panel, serves the items by index, opens, reloads
/// and closes the panel, and tells the screen when the panel gave up its control. A window shown as
/// a sheet stands for the window it is attached to. The window holds its first responder weakly, so a
/// released responder never stays first responder. Made with make_shared; main thread only.
template <PreviewPanelController Controller>
class PreviewPanelResponder : public platform::ui::Responder,
                              public platform::ui::PreviewPanelDataSource,
                              public platform::ui::PreviewPanelDelegate {
public:
    PreviewPanelResponder(const std::shared_ptr<platform::ui::Window>& window,
                          std::function<void()> onDismiss)
        : onDismiss(std::move(onDismiss)), window_(topLevel(window)) {}

    /// Called, on a later turn of the main queue, once the panel gives up this responder's control.
    std::function<void()> onDismiss;

    const std::optional<Controller>& controller() const { return controller_; }
    /// Replacing one controller by another reloads the panel; the first one and none do not.
    void setController(std::optional<Controller> controller) {
        const bool replacing = controller_.has_value() && controller.has_value();
        controller_ = std::move(controller);
        if (replacing) {
            reloadData();
        }
    }

    /// Makes this the window's first responder and brings the panel to the front, then calls
    /// `completion`: at once when the panel is already visible, else on the next turn of the main
    /// queue, after the panel came up. Nothing happens without a panel.
    void displayPanel(std::function<void()> completion) {
        auto panel = platform::ui::PreviewPanel::shared();
        if (!panel) {
            return;
        }
        if (auto window = window_.lock()) {
            window->makeFirstResponder(shared_from_this());
        }
        if (panel->isVisible()) {
            if (completion) {
                completion();
            }
            return;
        }
        platform::MainQueue::shared().dispatch([panel, completion = std::move(completion)] {
            panel->makeKeyAndOrderFront();
            if (completion) {
                completion();
            }
        });
    }

    void reloadData() {
        if (auto panel = platform::ui::PreviewPanel::shared()) {
            panel->refreshCurrentPreviewItem();
            panel->reloadData();
        }
    }

    void close() {
        resignFirstResponderIfActive();
        if (auto panel = platform::ui::PreviewPanel::shared()) {
            panel->close();
        }
    }

    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override { return true; }
    bool acceptsPreviewPanelControl(platform::ui::PreviewPanel&) override { return true; }

    void beginPreviewPanelControl(platform::ui::PreviewPanel& panel) override {
        auto self = std::dynamic_pointer_cast<PreviewPanelResponder>(shared_from_this());
        panel.setDelegate(self);
        panel.setDataSource(self);
    }

    void endPreviewPanelControl(platform::ui::PreviewPanel& panel) override {
        if (panel.dataSource().get() != static_cast<platform::ui::PreviewPanelDataSource*>(this)) {
            return; // another controller has taken over
        }
        panel.setDataSource(nullptr);
        panel.setDelegate(nullptr);
        resignFirstResponderIfActive();
        if (onDismiss) {
            platform::MainQueue::shared().dispatch(onDismiss);
        }
    }

    std::size_t numberOfPreviewItems(platform::ui::PreviewPanel&) override {
        return controller_ ? controller_->previewItems().size() : 0;
    }

    std::shared_ptr<const platform::ui::PreviewItem> previewItemAt(platform::ui::PreviewPanel&,
                                                                   std::size_t index) override {
        if (!controller_) {
            return nullptr;
        }
        auto items = controller_->previewItems();
        return index < items.size() ? std::shared_ptr<const platform::ui::PreviewItem>(items[index])
                                    : nullptr;
    }

    /// No zoom from an on-screen source: the panel opens and closes in place.
    platform::ui::Rect sourceFrameOnScreenFor(platform::ui::PreviewPanel&,
                                              const platform::ui::PreviewItem&) override {
        return {};
    }
    std::optional<platform::ui::Image> transitionImageFor(platform::ui::PreviewPanel&,
                                                          const platform::ui::PreviewItem&,
                                                          platform::ui::Rect&) override {
        return std::nullopt;
    }

private:
    static std::shared_ptr<platform::ui::Window> topLevel(std::shared_ptr<platform::ui::Window> window) {
        while (window && window->sheetParent()) {
            window = window->sheetParent();
        }
        return window;
    }

    void resignFirstResponderIfActive() {
        auto window = window_.lock();
        if (window && window->firstResponder().get() == static_cast<platform::ui::Responder*>(this)) {
            window->makeFirstResponder(nullptr);
        }
    }

    std::optional<Controller> controller_;
    std::weak_ptr<platform::ui::Window> window_;
};

} // namespace vtr
