/*
 * Holds a window's frame, content, focus, ordering and sheet state, and routes events into its
 * view tree. Setters store the new value before they notify, so observers, subscribers and views
 * that ask back read the new state. Key and main status take a round trip: the window asks the
 * application, which calls back into becomeKey or becomeMain, where the flags change. Much of the
 * code calls self(), so a window must be owned by a shared_ptr before it is used.
 */
#include "Platform/UI/Windows/Window.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Events/Event.h"
#include "Platform/UI/Views/View.h"
#include "Platform/UI/Views/ViewController.h"
#include "Platform/UI/Windows/Screen.h"

#include <sstream>

namespace platform::ui {

// The content view is installed after construction because setContentView calls self(), which
// fails until a shared_ptr owns the window.
std::shared_ptr<Window> Window::make(Rect frame, StyleMask styleMask) {
    auto window = std::make_shared<Window>(frame, styleMask);
    window->setContentView(std::make_shared<View>(Rect{{}, frame.size}));
    return window;
}

Window::Window(Rect frame, StyleMask styleMask) : frame_(frame), styleMask_(styleMask) {
    preconditionMainThread();
}

Window::~Window() = default;

// The window goes along as the notification's object, which lets an observer, such as a presenting
// view controller, register for one window alone.
void Window::post(const char* name) {
    NotificationCenter::defaultCenter().post(name, std::shared_ptr<NSObject>(self()));
}

// MARK: Frame and screen

void Window::setFrame(Rect frame) {
    preconditionMainThread();
    frame_ = frame;
    if (contentView_) {
        // The content view's frame is relative to the window: a window at (100, 50) sized 800 x
        // 600 gives it origin (0, 0) and size 800 x 600.
        contentView_->setFrame({{}, frame.size});
    }
    saveFrame();
}

void Window::setToolbar(std::shared_ptr<Toolbar> toolbar) {
    preconditionMainThread();
    toolbar_ = std::move(toolbar);
    // Sent without comparing, so setting the same toolbar again reaches subscribers too.
    toolbarChanges_.send(toolbar_);
}

bool Window::setFrameAutosaveName(const std::string& name, std::optional<UserDefaults> defaults) {
    preconditionMainThread();
    frameAutosaveName_ = name;
    // Dropped before the empty-name check, so that saveFrame finds no defaults and writes nothing
    // from then on.
    frameAutosaveDefaults_.reset();
    if (name.empty()) {
        return false;
    }
    frameAutosaveDefaults_ = defaults ? *defaults : UserDefaults::standard();
    // "x y width height", as saved below; anything else is ignored.
    if (auto saved = frameAutosaveDefaults_->stringForKey(frameAutosaveKey(name))) {
        std::istringstream in(*saved);
        double x, y, width, height;
        // All four numbers must parse: "10 20 800 600" restores origin (10, 20) and size 800 x
        // 600, while "10 20 800" or a negative width leaves the current frame alone.
        if (in >> x >> y >> width >> height && width >= 0 && height >= 0) {
            frame_ = {{Float(x), Float(y)}, {Float(width), Float(height)}};
            if (contentView_) {
                contentView_->setFrame({{}, frame_.size});
            }
        }
    }
    // Writes at once, so a missing or unreadable entry is replaced by the current frame.
    saveFrame();
    return true;
}

void Window::saveFrame() {
    if (!frameAutosaveDefaults_) {
        return;
    }
    std::ostringstream out;
    out << frame_.origin.x << ' ' << frame_.origin.y << ' ' << frame_.size.width << ' ' << frame_.size.height;
    frameAutosaveDefaults_->set(PropertyListValue(out.str()), frameAutosaveKey(frameAutosaveName_));
}

void Window::setScreen(const std::shared_ptr<Screen>& screen) {
    preconditionMainThread();
    // The screen is held weakly and an expired one compares as null, so passing null after the
    // screen is gone posts nothing.
    if (screen_.lock() == screen) {
        return;
    }
    screen_ = screen;
    post(didChangeScreenNotification);
}

Float Window::backingScaleFactor() const {
    auto screen = this->screen();
    return screen ? screen->backingScaleFactor() : 1;
}

// MARK: Content

void Window::setContentView(std::shared_ptr<View> view) {
    preconditionMainThread();
    if (contentView_) {
        // The old view leaves the window while its responder chain still stands; the chain is cut
        // afterwards.
        contentView_->moveToWindow(nullptr);
        contentView_->linkResponderChain(nullptr);
    }
    contentView_ = std::move(view);
    if (contentView_) {
        contentView_->removeFromSuperview();
        contentView_->setFrame({{}, frame_.size});
        // Linked before the move, so views that hear of their new window can already walk the
        // chain up to it.
        contentView_->linkResponderChain(contentNextResponder());
        contentView_->moveToWindow(self());
    }
}

void Window::setContentViewController(std::shared_ptr<ViewController> controller) {
    contentViewController_ = std::move(controller);
    // Reading view() loads the controller's view if that has not happened yet. A null controller
    // clears the content view as well.
    setContentView(contentViewController_ ? contentViewController_->view() : nullptr);
}

bool Window::makeFirstResponder(const std::shared_ptr<Responder>& responder) {
    preconditionMainThread();
    auto current = firstResponder();
    // When both are null this does not return early, so focus still falls to the window below.
    if (current == responder && current) {
        return true;
    }
    // The current responder is asked first; if it refuses, focus stays put and the new one is not
    // asked.
    if (current && !current->resignFirstResponder()) {
        return false;
    }
    if (responder && (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder())) {
        // The old responder has already resigned by now, so focus goes to the window rather than
        // back to it.
        firstResponder_ = self();
        return false;
    }
    firstResponder_ = responder ? responder : std::shared_ptr<Responder>(self());
    return true;
}

// MARK: Appearance

void Window::setAppearance(std::optional<Appearance> appearance) {
    preconditionMainThread();
    appearance_ = std::move(appearance);
    if (contentView_) {
        contentView_->effectiveAppearanceMayHaveChanged();
    }
}

Appearance Window::effectiveAppearance() const {
    if (appearance_) {
        return *appearance_;
    }
    if (auto application = Application::shared()) {
        return application->effectiveAppearance();
    }
    return Appearance(Appearance::aqua);
}

// MARK: Ordering and state

void Window::orderFront() {
    preconditionMainThread();
    // The application hears of each call, so a window that is already visible can still be brought
    // forward, but the publisher sends only on a real change.
    const bool changed = isVisible_ != true;
    isVisible_ = true;
    if (auto application = Application::shared()) {
        application->windowOrderedFront(self());
    }
    if (changed) {
        visibility_.send(true);
    }
}

void Window::orderOut() {
    preconditionMainThread();
    const bool changed = isVisible_ != false;
    isVisible_ = false;
    if (auto application = Application::shared()) {
        application->windowOrderedOut(self());
    }
    if (changed) {
        visibility_.send(false);
    }
}

void Window::makeKeyAndOrderFront() {
    // Ordering in comes first, so the window has joined the application's list before it asks to
    // become key and main.
    orderFront();
    makeKeyWindow();
    makeMainWindow();
}

void Window::makeKeyWindow() {
    preconditionMainThread();
    auto application = Application::shared();
    // A borderless window fails this test unless a subclass overrides it, and the request then
    // does nothing.
    if (application && canBecomeKeyWindow()) {
        application->makeKey(self());
    }
}

void Window::makeMainWindow() {
    preconditionMainThread();
    auto application = Application::shared();
    if (application && canBecomeMainWindow()) {
        application->makeMain(self());
    }
}

void Window::performClose() {
    // The delegate can veto only here; a direct close(), as used by ViewController::dismiss, skips
    // the question.
    if (auto delegate = this->delegate.lock(); delegate && !delegate->windowShouldClose(*this)) {
        return;
    }
    close();
}

void Window::close() {
    preconditionMainThread();
    auto me = self(); // the application may hold the last strong reference
    if (auto delegate = this->delegate.lock()) {
        delegate->windowWillClose(*this);
    }
    // Posted before the window is ordered out. For a modal window, the presenter's observer takes
    // the content out during this call.
    post(willCloseNotification);
    orderOut();
    if (auto application = Application::shared()) {
        application->windowClosed(me);
    }
}

void Window::miniaturize() {
    preconditionMainThread();
    if (!isMiniaturized_) {
        isMiniaturized_ = true;
        post(didMiniaturizeNotification);
    }
}

void Window::deminiaturize() {
    preconditionMainThread();
    if (isMiniaturized_) {
        isMiniaturized_ = false;
        post(didDeminiaturizeNotification);
    }
}

void Window::performWindowDrag(const Event& event) {
    preconditionMainThread();
    (void)event;
    requests_.push_back(Request::drag);
}

void Window::performMiniaturize() {
    preconditionMainThread();
    // The request is recorded even when the window is miniaturised already, in which case
    // miniaturize() changes and posts nothing.
    requests_.push_back(Request::miniaturize);
    miniaturize();
}

void Window::performZoom() {
    preconditionMainThread();
    requests_.push_back(Request::zoom);
}

bool Window::performFillZoom() {
    preconditionMainThread();
    // A refused request stays out of the recorded list.
    if (!offersFillZoom) {
        return false;
    }
    requests_.push_back(Request::fillZoom);
    return true;
}

void Window::setOcclusionState(std::uint32_t state) {
    preconditionMainThread();
    if (occlusion_ != state) {
        occlusion_ = state;
        post(didChangeOcclusionStateNotification);
    }
}

void Window::becomeKey() {
    isKey_ = true;
    post(didBecomeKeyNotification);
}

void Window::resignKey() {
    isKey_ = false;
    post(didResignKeyNotification);
}

void Window::becomeMain() {
    isMain_ = true;
    post(didBecomeMainNotification);
}

void Window::resignMain() {
    isMain_ = false;
    post(didResignMainNotification);
}

// MARK: Events

void Window::sendEvent(const Event& event) {
    preconditionMainThread();
    using Type = Event::Type;
    // Falls back to the window itself when there is no content view or the hit test finds nothing,
    // so the event has a target either way.
    auto hit = [&]() -> std::shared_ptr<Responder> {
        std::shared_ptr<Responder> view =
            contentView_ ? contentView_->hitTest(event.locationInWindow()) : nullptr;
        return view ? view : std::shared_ptr<Responder>(self());
    };
    if (event.isMouseDown()) {
        auto target = hit();
        auto view = std::dynamic_pointer_cast<View>(target);
        // Null when the window itself was hit; later drags and the mouse-up are then hit-tested
        // afresh.
        mouseTracking_ = view;
        if (view && view->acceptsFirstResponder()) {
            // Focus moves before the dispatch, so the view's mouse-down handler can find itself
            // first responder. The result is ignored: the click is delivered even if the old
            // responder won't resign.
            makeFirstResponder(view);
        }
        target->dispatch(event);
    } else if (event.isMouseDragged() || event.isMouseUp()) {
        // Locked before the reset below so that the mouse-up still reaches the tracked view. A
        // press in one view, dragged and released over another, goes to the first throughout.
        std::shared_ptr<Responder> target = mouseTracking_.lock();
        if (event.isMouseUp()) {
            mouseTracking_.reset();
        }
        (target ? target : hit())->dispatch(event);
    } else if (event.type() == Type::keyDown || event.type() == Type::keyUp ||
               event.type() == Type::flagsChanged) {
        // The first responder is held weakly; once it is gone, keys go to the window.
        auto responder = firstResponder();
        (responder ? responder : std::shared_ptr<Responder>(self()))->dispatch(event);
    } else {
        hit()->dispatch(event);
    }
}

void Window::displayIfNeeded() {
    if (contentView_) {
        // Layout runs first, so drawing uses the settled frames.
        contentView_->layoutSubtreeIfNeeded();
        contentView_->displayIfNeeded();
    }
}

} // namespace platform::ui

namespace platform::ui {

void Window::beginSheet(const std::shared_ptr<Window>& sheet) {
    preconditionMainThread();
    // A second sheet is ignored, not queued, while one is attached; endSheet has to come first.
    if (!sheet || attachedSheet_) {
        return;
    }
    attachedSheet_ = sheet;
    // The parent is set before the sheet is shown, so code run by its appearance can read
    // sheetParent(). This link is weak while attachedSheet_ is strong, which avoids an ownership
    // cycle.
    sheet->sheetParent_ = self();
    sheet->makeKeyAndOrderFront();
}

void Window::endSheet(const std::shared_ptr<Window>& sheet) {
    preconditionMainThread();
    if (!sheet || sheet != attachedSheet_) {
        return;
    }
    attachedSheet_.reset();
    sheet->sheetParent_.reset();
    // Ordered out, not closed: no will-close notification is posted, and the sheet can be attached
    // again later. Both links are already cleared when visibility subscribers hear of it.
    sheet->orderOut();
}

} // namespace platform::ui
