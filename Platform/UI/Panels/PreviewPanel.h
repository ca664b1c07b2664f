#pragma once

#include "Platform/Foundation/URL.h"
#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Graphics/Image.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

class PreviewPanel;
class Responder;

/// Something the preview panel can show: a file and its title.
class PreviewItem {
public:
    virtual ~PreviewItem() = default;
    virtual std::optional<URL> previewItemURL() const = 0;
    virtual std::optional<std::string> previewItemTitle() const { return std::nullopt; }
};

class PreviewPanelDataSource {
public:
    virtual ~PreviewPanelDataSource() = default;
    virtual std::size_t numberOfPreviewItems(PreviewPanel& panel) = 0;
    /// The item at `index`, or none.
    virtual std::shared_ptr<const PreviewItem> previewItemAt(PreviewPanel& panel, std::size_t index) = 0;
};

class PreviewPanelDelegate {
public:
    virtual ~PreviewPanelDelegate() = default;
    /// Where on screen the item's zoom starts and ends; the null rect for none.
    virtual Rect sourceFrameOnScreenFor(PreviewPanel& panel, const PreviewItem& item) = 0;
    /// The image the zoom shows, or none.
    virtual std::optional<Image> transitionImageFor(PreviewPanel& panel, const PreviewItem& item,
                                                    Rect& contentRect) = 0;
};

/// The application's one preview panel. When it comes to the front it looks along the key window's
/// responder chain, from the first responder, for the first responder that accepts to control it,
/// and moves control there (ending the former controller's); closing it ends control. Made through
/// `shared`; main thread only.
class PreviewPanel : public std::enable_shared_from_this<PreviewPanel> {
public:
    /// The shared panel, made on first use; none once `setShared(nullptr)` was called.
    static std::shared_ptr<PreviewPanel> shared();
    /// Replaces the shared panel (tests start from a fresh one, or from none).
    static void setShared(std::shared_ptr<PreviewPanel> panel);

    std::shared_ptr<PreviewPanelDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<PreviewPanelDataSource>& source) { dataSource_ = source; }
    std::shared_ptr<PreviewPanelDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<PreviewPanelDelegate>& delegate) { delegate_ = delegate; }

    bool isVisible() const { return visible_; }
    /// Shows the panel in front, as key, and finds its controller.
    void makeKeyAndOrderFront();
    /// Hides the panel and ends its controller's control.
    void close();
    /// Looks for the controller again along the key window's responder chain.
    void updateController();
    std::shared_ptr<Responder> currentController() const { return controller_.lock(); }

    /// Shows the current item anew.
    void refreshCurrentPreviewItem() { ++refreshCount_; }
    /// Asks the data source for its items again.
    void reloadData();

    std::size_t refreshCount() const { return refreshCount_; }
    std::size_t reloadCount() const { return reloadCount_; }
    /// How many items the data source gave at the last reload.
    std::size_t itemCount() const { return itemCount_; }

private:
    std::weak_ptr<PreviewPanelDataSource> dataSource_;
    std::weak_ptr<PreviewPanelDelegate> delegate_;
    std::weak_ptr<Responder> controller_;
    bool visible_ = false;
    std::size_t refreshCount_ = 0;
    std::size_t reloadCount_ = 0;
    std::size_t itemCount_ = 0;
};

} // namespace platform::ui
