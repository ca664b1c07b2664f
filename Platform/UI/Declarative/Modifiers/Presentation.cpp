/*
 * Turns the sheet and popover requests of a view tree into windows and popovers. At each
 * evaluation a modifier hands its current request to a presenter kept in its node's storage. The
 * presenter compares the request's item id with the one shown: the same id refreshes the content
 * in place, while another id or no request ends what is shown before anything new appears. Closing
 * by the user comes back through the delegate methods and clears the item, whereas closing by the
 * program detaches the delegate first so that it is not taken for the user's.
 */
#include "Platform/UI/Declarative/Modifiers/Presentation.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/UI/Declarative/Hosting/HostingView.h"
#include "Platform/UI/Windows/Popover.h"

namespace platform::ui::declarative {

namespace {

// Queues the action on the main queue instead of calling it, so that a callback which changes
// state does not run in the middle of the update that ended the sheet. An empty function is
// skipped.
void deliverAfterUpdate(std::function<void()> action) {
    if (action) {
        MainQueue::shared().dispatch(std::move(action));
    }
}

/// Presents one sheet at a time for a `sheet` modifier's node and reports each one's end once.
class SheetPresenter final : public WindowDelegate, public std::enable_shared_from_this<SheetPresenter> {
public:
    void update(const std::shared_ptr<Window>& parent, std::optional<PresentationRequest> request,
                std::function<void()> onDismiss) {
        // With the same item the window stays and only its content and callbacks are replaced,
        // since the old ones belong to an earlier evaluation. The id is compared only while a
        // sheet is shown, because shownID_ keeps its value after the end.
        if (request && sheet_ && request->itemID == shownID_) {
            onDismiss_ = std::move(onDismiss);
            clearItem_ = std::move(request->clearItem);
            hosting_->setRootView(observed(request->content));
            return;
        }
        // Here the request is gone or names another item. With item 1 shown and item 2 requested,
        // end(false) queues the dismissal of 1 and then 2 is presented.
        if (sheet_) {
            end(false);
        }
        // Without a parent window nothing is shown and nothing is remembered, so a later update
        // with a window can still present the request.
        if (request && parent) {
            present(parent, std::move(*request), std::move(onDismiss));
        }
    }

    /// Ends the shown sheet, if any: by the program (the window is closed here) or by the user
    /// (the window is closing already, and the item is cleared).
    void end(bool byUser) {
        if (!sheet_) {
            return;
        }
        // The members are moved out before any outside call. If one of those calls leads back
        // here, sheet_ is already null and the early return keeps onDismiss from running twice.
        auto sheet = std::move(sheet_);
        auto onDismiss = std::move(onDismiss_);
        auto clearItem = std::move(clearItem_);
        // Must come before close(), or the window would report its closing to windowWillClose()
        // and the program's close would clear the item like a user's.
        sheet->delegate.reset();
        if (auto parent = parent_.lock()) {
            parent->endSheet(sheet);
        }
        // Emptying the root view takes the content's tree down now, even if the window still holds
        // the hosting view.
        hosting_->setRootView(AnyView());
        hosting_.reset();
        if (byUser) {
            if (clearItem) {
                clearItem();
            }
        } else {
            sheet->close();
        }
        deliverAfterUpdate(std::move(onDismiss));
    }

    // Reached only while the delegate is attached, which end() undoes before it closes the window
    // itself.
    void windowWillClose(Window&) override { end(true); }

private:
    void present(const std::shared_ptr<Window>& parent, PresentationRequest request,
                 std::function<void()> onDismiss) {
        // The sheet starts at the parent's current size, with its origin at zero.
        const Size size = parent->frame().size;
        auto sheet = std::make_shared<SheetWindow>(Rect{{}, size}, Window::titled | Window::closable);
        // Must be set before observed() is called below, which takes its weak window reference
        // from sheet_.
        sheet_ = sheet;
        hosting_ = HostingView::make(observed(request.content), Rect{{}, size});
        sheet->setContentView(hosting_);
        // Needs the presenter to be owned by a shared_ptr, as SheetStorage does.
        sheet->delegate = weak_from_this();
        // Held weakly so that a shown sheet does not keep its host window alive; end() skips
        // endSheet() when the parent is gone.
        parent_ = parent;
        shownID_ = std::move(request.itemID);
        onDismiss_ = std::move(onDismiss);
        clearItem_ = std::move(request.clearItem);
        // Comes last, when every member that end() uses is in place.
        parent->beginSheet(sheet);
    }

    AnyView observed(const AnyView& content) const {
        // The window holds the hosting view and that holds this content, so a strong reference in
        // the closures would form a cycle.
        std::weak_ptr<SheetWindow> window = sheet_;
        return content
            .onPreferenceChange<PresentationDetentsKey>(
                [window](const PresentationDetentsKey::Value& detents) {
                    if (auto w = window.lock()) {
                        w->detents = detents;
                    }
                })
            .onPreferenceChange<PresentationCornerRadiusKey>(
                [window](const PresentationCornerRadiusKey::Value& radius) {
                    if (auto w = window.lock()) {
                        w->cornerRadius = radius;
                    }
                });
    }

    // Non-null exactly while a sheet is shown; the other members have meaning only then.
    std::shared_ptr<SheetWindow> sheet_;
    std::shared_ptr<HostingView> hosting_;
    std::weak_ptr<Window> parent_;
    Any shownID_;
    // From the latest update while this sheet shows: what its end runs.
    std::function<void()> onDismiss_;
    std::function<void()> clearItem_;
};

/// Shows one popover at a time for a `popover` modifier's node; a user's close clears the item.
class PopoverPresenter final : public PopoverDelegate, public std::enable_shared_from_this<PopoverPresenter> {
public:
    void update(const std::shared_ptr<View>& host, Rect frame, std::optional<PresentationRequest> request,
                const PopoverAttachmentAnchor& anchor, std::optional<Edge> arrowEdge) {
        // The same item keeps its popover: only the content and the clearing closure are renewed.
        // The frame, anchor and arrow edge count only when a popover is first shown.
        if (request && popover_ && request->itemID == shownID_) {
            clearItem_ = std::move(request->clearItem);
            content_->hostingView().setRootView(request->content);
            return;
        }
        close();
        // A popover needs a host that is in a window. Until then nothing is recorded, so a later
        // update tries again.
        if (!request || !host || !host->window()) {
            return;
        }
        content_ = std::make_shared<HostingController>(request->content);
        content_->view(); // the hosted tree runs from the moment the popover shows
        popover_ = std::make_shared<Popover>();
        popover_->contentViewController = content_;
        popover_->delegate = weak_from_this();
        shownID_ = std::move(request->itemID);
        clearItem_ = std::move(request->clearItem);
        popover_->show(anchorRect(frame, anchor), host, arrowEdge.value_or(Edge::bottom));
    }

    void close() {
        if (!popover_) {
            return;
        }
        auto popover = std::move(popover_);
        // Detached before close(), so that popoverDidClose() does not run and the item is left
        // alone when the program closes the popover.
        popover->delegate.reset();
        popover->close();
        content_.reset();
        clearItem_ = nullptr;
    }

    const std::shared_ptr<Popover>& popover() const { return popover_; }

    void popoverDidClose(Popover&) override {
        // Clearing the item can lead to a new update of this presenter, so the closure is taken
        // out and the popover dropped before it is called.
        auto clearItem = std::move(clearItem_);
        popover_.reset();
        content_.reset();
        if (clearItem) {
            clearItem();
        }
    }

private:
    // Converts the anchor from the view's bounds to the frame's coordinates. For a frame at (10,
    // 20) of 100 by 40, the unit point (0.5, 1) gives an empty rect at (60, 60), and a rect at (5,
    // 5) of 20 by 10 gives one at (15, 25) of the same size.
    static Rect anchorRect(Rect frame, const PopoverAttachmentAnchor& anchor) {
        if (anchor.kind == PopoverAttachmentAnchor::Kind::point) {
            return {{frame.origin.x + frame.size.width * anchor.point.x,
                     frame.origin.y + frame.size.height * anchor.point.y},
                    {}};
        }
        if (anchor.rect) {
            return {{frame.origin.x + anchor.rect->origin.x, frame.origin.y + anchor.rect->origin.y},
                    anchor.rect->size};
        }
        return frame;
    }

    std::shared_ptr<Popover> popover_;
    std::shared_ptr<HostingController> content_;
    Any shownID_;
    std::function<void()> clearItem_;
};

struct SheetStorage {
    // Shared ownership is required: the presenter hands out weak_from_this() as its delegate.
    std::shared_ptr<SheetPresenter> presenter = std::make_shared<SheetPresenter>();
};
struct PopoverStorage {
    std::shared_ptr<PopoverPresenter> presenter = std::make_shared<PopoverPresenter>();
};

class SheetModifier final : public AnnotatingModifier<SheetModifier> {
public:
    SheetModifier(AnyView content, std::optional<PresentationRequest> request,
                  std::function<void()> onDismiss)
        : AnnotatingModifier(std::move(content)), request(std::move(request)),
          onDismiss(std::move(onDismiss)) {}
    std::optional<PresentationRequest> request;
    std::function<void()> onDismiss;

    std::string kindName() const override { return "sheet"; }
    void update(ViewContext& context) const override {
        // No host view, or one outside a window, gives a null parent. That prevents a new sheet
        // but does not end one already shown for the same item.
        auto host = context.graph().hostView();
        context.node().storage<SheetStorage>().presenter->update(host ? host->window() : nullptr, request,
                                                                 onDismiss);
        addModifiedContent(context, content);
    }
    // Removing the view counts as an end by the program: onDismiss is still delivered, but the
    // item is not cleared.
    void unmount(Node& node) const override { node.storage<SheetStorage>().presenter->end(false); }
};

class PopoverModifier final : public AnnotatingModifier<PopoverModifier> {
public:
    PopoverModifier(AnyView content, std::optional<PresentationRequest> request,
                    PopoverAttachmentAnchor anchor, std::optional<Edge> arrowEdge)
        : AnnotatingModifier(std::move(content)), request(std::move(request)), anchor(anchor),
          arrowEdge(arrowEdge) {}
    std::optional<PresentationRequest> request;
    PopoverAttachmentAnchor anchor;
    std::optional<Edge> arrowEdge;

    std::string kindName() const override { return "popover"; }
    void update(ViewContext& context) const override {
        context.node().storage<PopoverStorage>().presenter->update(
            context.graph().hostView(), context.node().frame(), request, anchor, arrowEdge);
        addModifiedContent(context, content);
    }
    void unmount(Node& node) const override { node.storage<PopoverStorage>().presenter->close(); }
};

} // namespace

std::shared_ptr<Popover> presentedPopover(Node& root) {
    // The kind is checked first because only a popover modifier's node keeps a PopoverStorage. A
    // modifier that shows nothing falls through to its children, so the search is depth first with
    // parents before children.
    if (dynamic_cast<const PopoverModifier*>(&root.view().description())) {
        if (const auto& popover = root.storage<PopoverStorage>().presenter->popover()) {
            return popover;
        }
    }
    for (const auto& child : root.children()) {
        if (auto popover = presentedPopover(*child)) {
            return popover;
        }
    }
    return nullptr;
}

namespace detail {

AnyView sheetModifier(const AnyView& view, std::optional<PresentationRequest> request,
                      std::function<void()> onDismiss) {
    return makeView<SheetModifier>(view, std::move(request), std::move(onDismiss));
}

AnyView popoverModifier(const AnyView& view, std::optional<PresentationRequest> request,
                        PopoverAttachmentAnchor anchor, std::optional<Edge> arrowEdge) {
    return makeView<PopoverModifier>(view, std::move(request), anchor, arrowEdge);
}

} // namespace detail

} // namespace platform::ui::declarative
