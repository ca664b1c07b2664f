#pragma once

#include "Platform/Foundation/Any.h"
#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Graphics/Image.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class SharingServicePicker;
class View;

/// One way to share items: a title, an image and what choosing it does.
class SharingService {
public:
    SharingService(std::string title, std::optional<Image> image, std::optional<Image> alternateImage,
                   std::function<void()> action)
        : title(std::move(title)), image(std::move(image)), alternateImage(std::move(alternateImage)),
          action_(std::move(action)) {}

    const std::string title;
    const std::optional<Image> image;
    const std::optional<Image> alternateImage;

    /// Shares: runs the service's action.
    void perform() const {
        if (action_) {
            action_();
        }
    }

private:
    std::function<void()> action_;
};

class SharingServicePickerDelegate {
public:
    virtual ~SharingServicePickerDelegate() = default;
    /// The services to list for `items`; by default those the system proposes.
    virtual std::vector<std::shared_ptr<SharingService>>
    sharingServicesForItems(SharingServicePicker& picker, const std::vector<Any>& items,
                            std::vector<std::shared_ptr<SharingService>> proposed) {
        (void)picker, (void)items;
        return proposed;
    }
    /// The user chose `service`, or closed the picker without a choice (null).
    virtual void didChooseSharingService(SharingServicePicker& picker,
                                         const std::shared_ptr<SharingService>& service) {
        (void)picker, (void)service;
    }
};

/// The system's menu of ways to share items, shown next to a rect of a view. While shown the system
/// keeps the picker alive (`shownPickers`); closing it lets it go. The user's side, choosing a
/// service or dismissing the menu, is `choose` and `dismiss`. Made with make_shared; main thread only.
class SharingServicePicker : public std::enable_shared_from_this<SharingServicePicker> {
public:
    explicit SharingServicePicker(std::vector<Any> items) : items_(std::move(items)) {}

    /// The services the system proposes for any items; empty unless set.
    static void setProposedServices(std::vector<std::shared_ptr<SharingService>> services);
    /// Every picker shown and not yet closed, oldest first.
    static std::vector<std::shared_ptr<SharingServicePicker>> shownPickers();

    std::weak_ptr<SharingServicePickerDelegate> delegate;

    const std::vector<Any>& items() const { return items_; }
    /// Shows the menu at `rect` of `view`, listing what the delegate returns for the proposed services.
    void show(Rect rect, const std::shared_ptr<View>& view, Edge preferredEdge);
    /// Hides the menu; the delegate hears nothing.
    void close();

    bool isShown() const { return shown_; }
    const std::vector<std::shared_ptr<SharingService>>& services() const { return services_; }
    std::shared_ptr<View> positioningView() const { return positioningView_.lock(); }
    Rect positioningRect() const { return positioningRect_; }
    Edge preferredEdge() const { return preferredEdge_; }

    /// The user chooses `service`: it performs, the delegate hears of it and the menu closes.
    void choose(const std::shared_ptr<SharingService>& service);
    /// The user closes the menu without a choice.
    void dismiss();

private:
    void finish(const std::shared_ptr<SharingService>& service);

    std::vector<Any> items_;
    std::vector<std::shared_ptr<SharingService>> services_;
    bool shown_ = false;
    std::weak_ptr<View> positioningView_;
    Rect positioningRect_;
    Edge preferredEdge_ = Edge::bottom;
};

} // namespace platform::ui
