#include "AppKitToolbelt/InvisibleBackgroundScroller.h"

#include "Platform/UI/Application/Application.h"

namespace vtr {

InvisibleBackgroundScroller::InvisibleBackgroundScroller(platform::ui::Rect frame)
    : Scroller(frame),
      // The token is destroyed with the scroller, which removes the observer before the block could
      // see a scroller being torn down.
      styleObservation_(platform::NotificationCenter::defaultCenter().addObserver(
          platform::ui::Application::preferredScrollerStyleDidChangeNotification, nullptr,
          [this](const platform::Notification& notification) { handleScrollerStyleChange(notification); })) {}

void InvisibleBackgroundScroller::handleScrollerStyleChange(const platform::Notification& notification) {
    (void)notification;
    if (onStyleChanged) {
        onStyleChanged(*this);
    }
}

} // namespace vtr
