#pragma once

#include "Platform/Foundation/NSObject.h"
#include "Platform/UI/Geometry/Geometry.h"

#include <memory>
#include <string>

namespace platform::ui {

/// A display. Frames are in the global space (y down, the main screen's top left at the origin);
/// the visible frame leaves out the menu bar and the dock. Made with make_shared.
class Screen : public NSObject {
public:
    Screen(Rect frame, Float backingScaleFactor, std::string localizedName = {})
        : frame_(frame), visibleFrame_(frame), backingScaleFactor_(backingScaleFactor),
          localizedName_(std::move(localizedName)) {}

    Rect frame() const { return frame_; }
    Rect visibleFrame() const { return visibleFrame_; }
    void setVisibleFrame(Rect visibleFrame) { visibleFrame_ = visibleFrame; }
    /// Device pixels per point (2 on a 2x display).
    Float backingScaleFactor() const { return backingScaleFactor_; }
    const std::string& localizedName() const { return localizedName_; }

private:
    Rect frame_;
    Rect visibleFrame_;
    Float backingScaleFactor_;
    std::string localizedName_;
};

} // namespace platform::ui
