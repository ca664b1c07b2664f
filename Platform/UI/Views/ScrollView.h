#pragma once

#include "Platform/UI/Views/View.h"

#include <memory>

namespace platform::ui {

/// Shows part of a larger document view. The scroll position (`contentOffset`) is the document
/// point at the top left of the visible area; it stays within the document, so a document no
/// larger than the view cannot scroll. The document view is a subview placed at -contentOffset.
class ScrollView : public View {
public:
    enum class ScrollerStyle { legacy, overlay };

    using View::View;

    std::shared_ptr<View> documentView() const { return documentView_; }
    void setDocumentView(std::shared_ptr<View> view);

    Point contentOffset() const { return contentOffset_; }
    /// Scrolls to `offset`, kept within the document.
    void scrollTo(Point offset);
    /// The visible part of the document, in the document's space.
    Rect documentVisibleRect() const { return {contentOffset_, frame().size}; }

    bool hasVerticalScroller = true;
    bool hasHorizontalScroller = false;
    ScrollerStyle scrollerStyle = ScrollerStyle::overlay;
    bool drawsBackground = true;

    /// Whether the platform may scroll this view on another thread; false unless a subclass says so.
    virtual bool isCompatibleWithResponsiveScrolling() const { return false; }

    /// Scrolls by the event's deltas: a positive delta moves toward the document's start.
    void scrollWheel(const Event& event) override;

protected:
    /// Called after the scroll position changed, whatever moved it (an event, `scrollTo`).
    virtual void contentOffsetDidChange() {}

private:
    std::shared_ptr<View> documentView_;
    Point contentOffset_;
};

} // namespace platform::ui
