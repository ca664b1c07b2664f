/*
 * Embeds a hosting controller's view in a clear platform view and keeps the intrinsic size in step
 * with the content. Construction has two steps, the object first and its subview second. A size
 * query measures when the cache is empty, while each layout pass measures again and replaces a
 * cached size that differs.
 */
#include "ViewToolbelt/Windows/PlatformAgnosticHostedAttachmentView.h"

#include "Platform/UI/Events/Cursor.h"

namespace vtr {

using platform::ui::Color;
using platform::ui::Size;

struct PlatformAgnosticHostedAttachmentView::Token {};

std::shared_ptr<PlatformAgnosticHostedAttachmentView>
PlatformAgnosticHostedAttachmentView::make(declarative::AnyView rootView) {
    auto view = std::make_shared<PlatformAgnosticHostedAttachmentView>(Token{}, std::move(rootView));
    view->addContent();
    return view;
}

PlatformAgnosticHostedAttachmentView::PlatformAgnosticHostedAttachmentView(const Token&,
                                                                           declarative::AnyView rootView)
    : View(platform::ui::Rect{}),
      hostingController(std::make_shared<declarative::HostingController>(std::move(rootView))) {}

void PlatformAgnosticHostedAttachmentView::addContent() {
    setWantsLayer(true);
    layer()->backgroundColor = Color::clear();
    auto content = hostingController->view();
    content->setWantsLayer(true);
    content->layer()->backgroundColor = Color::clear();
    addSubview(content);
}

Size PlatformAgnosticHostedAttachmentView::intrinsicContentSize() const {
    if (!cachedIntrinsicContentSize_) {
        cachedIntrinsicContentSize_ = hostingView().fittingSize();
    }
    return *cachedIntrinsicContentSize_;
}

void PlatformAgnosticHostedAttachmentView::layout() {
    View::layout();
    hostingView().setFrame(bounds());
    const Size measured = hostingView().fittingSize();
    // An empty cache equals no measurement, so a first layout stores and invalidates. An unchanged
    // size ends here, which keeps an invalidation from causing layout after layout; 100x20
    // becoming 100x30 goes on.
    if (cachedIntrinsicContentSize_ == measured) {
        return;
    }
    cachedIntrinsicContentSize_ = measured;
    View::invalidateIntrinsicContentSize();
}

void PlatformAgnosticHostedAttachmentView::resetCursorRects() {
    View::resetCursorRects();
    addCursorRect(bounds(), platform::ui::Cursor::arrow());
}

} // namespace vtr
