#pragma once

#include "Platform/AppKit/Window.h"
#include "Platform/Combine/AnyPublisher.h"
#include "Platform/Combine/CurrentValueSubject.h"
#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Foundation/Defaults/UserDefaults.h"
#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Graphics/Appearance.h"
#include "Platform/UI/Views/Responder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class Application;
class Event;
class Screen;
class View;
class ViewController;

class Window;

/// What a window asks of its delegate.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    /// Asked by `performClose`; false keeps the window open.
    virtual bool windowShouldClose(Window& window) {
        (void)window;
        return true;
    }
    /// Told by `close`, whoever asked for it, before the window goes.
    virtual void windowWillClose(Window& window) { (void)window; }
};

/// A window's toolbar; the window shows it above its content. Made with make_shared.
class Toolbar {
public:
    std::string identifier;
};

/// A window of the application: a frame on a screen, a content view tree, a key and main state and
/// the event dispatch into its views. It is the application-state observer's window too: key,
/// screen, close, occlusion and miniaturise changes are posted on the default notification center
/// with the window as object.
///
/// Made with `Window::make` (shared); main thread only. A window joins its application's window
/// list when ordered in and leaves it when closed.
class Window : public appkit::Window, public Responder {
public:
    using StyleMask = std::uint32_t;
    static constexpr StyleMask borderless = 0;
    static constexpr StyleMask titled = 1u << 0;
    static constexpr StyleMask closable = 1u << 1;
    static constexpr StyleMask miniaturizable = 1u << 2;
    static constexpr StyleMask resizable = 1u << 3;
    static constexpr StyleMask fullSizeContentView = 1u << 15;

    static constexpr int normalLevel = 0;
    static constexpr int floatingLevel = 3;

    /// A window with `frame` on its screen, an empty content view of the frame's size, not ordered in.
    static std::shared_ptr<Window> make(Rect frame, StyleMask styleMask = titled | closable | resizable);

    explicit Window(Rect frame, StyleMask styleMask);
    ~Window() override;

    std::shared_ptr<Window> self() { return std::static_pointer_cast<Window>(Responder::shared_from_this()); }

    std::string title;
    std::string identifier;

    /// How the window animates when ordered in and out.
    enum class AnimationBehavior { automatic, none, documentWindow, utilityWindow, alertPanel };
    AnimationBehavior animationBehavior = AnimationBehavior::automatic;
    /// Whether the window has a switch of its own for its open and close animation (a popover's
    /// window has); not every window offers it.
    bool offersAnimatesSwitch = false;
    /// That switch; it means something only where it is offered.
    bool animates = true;

    // MARK: Toolbar

    const std::shared_ptr<Toolbar>& toolbar() const { return toolbar_; }
    void setToolbar(std::shared_ptr<Toolbar> toolbar);
    /// Each toolbar set after subscribing (key-value observation with new values only).
    combine::AnyPublisher<std::shared_ptr<Toolbar>, combine::Never> toolbarPublisher() const {
        return toolbarChanges_.eraseToAnyPublisher();
    }

    // MARK: Frame autosave

    /// Saves the frame under `name` in `defaults` (the standard suite when none) from now on, at
    /// once and at every frame change; a frame saved under that name before is restored first. The
    /// name is only a key of the suite. False for an empty name, which stops saving.
    bool setFrameAutosaveName(const std::string& name, std::optional<UserDefaults> defaults = std::nullopt);
    const std::string& frameAutosaveName() const { return frameAutosaveName_; }
    /// The defaults key of the frame saved under `name`.
    static std::string frameAutosaveKey(const std::string& name) { return "NSWindow Frame " + name; }
    StyleMask styleMask() const { return styleMask_; }
    void setStyleMask(StyleMask mask) { styleMask_ = mask; }

    // MARK: Frame and screen

    Rect frame() const { return frame_; }
    /// Moves or resizes the window; the content view takes the new size.
    void setFrame(Rect frame);
    std::shared_ptr<Screen> screen() const { return screen_.lock(); }
    /// Puts the window on `screen`, posting the screen-change notification when it differs.
    void setScreen(const std::shared_ptr<Screen>& screen);
    /// The screen's scale; 1 off-screen.
    Float backingScaleFactor() const;

    // MARK: Content

    std::shared_ptr<View> contentView() const { return contentView_; }
    void setContentView(std::shared_ptr<View> view);
    std::shared_ptr<ViewController> contentViewController() const { return contentViewController_; }
    /// Makes the controller's view the content view.
    void setContentViewController(std::shared_ptr<ViewController> controller);

    std::shared_ptr<Responder> firstResponder() const { return firstResponder_.lock(); }
    /// Moves keyboard focus to `responder` (the window itself when null) when the current one resigns
    /// and the new one accepts; returns whether it moved.
    bool makeFirstResponder(const std::shared_ptr<Responder>& responder);

    std::weak_ptr<WindowDelegate> delegate;

    // MARK: Sheets

    /// Attaches `sheet` to this window as its sheet (one at a time); it is shown and made key.
    void beginSheet(const std::shared_ptr<Window>& sheet);
    /// Detaches `sheet` when it is this window's sheet, and orders it out.
    void endSheet(const std::shared_ptr<Window>& sheet);
    std::shared_ptr<Window> attachedSheet() const { return attachedSheet_; }
    /// The window this one is attached to as a sheet, or none.
    std::shared_ptr<Window> sheetParent() const { return sheetParent_.lock(); }

    // MARK: Appearance

    const std::optional<Appearance>& appearance() const { return appearance_; }
    void setAppearance(std::optional<Appearance> appearance);
    /// Its own, else the application's.
    Appearance effectiveAppearance() const;

    // MARK: Ordering and state

    /// Orders the window in front of the others (joining the application's list).
    void orderFront();
    /// Takes the window off screen; it stays in the application's list and resigns key.
    void orderOut();
    void makeKeyAndOrderFront();
    void makeKeyWindow();
    void makeMainWindow();
    bool isKeyWindow() const { return isKey_; }
    bool isMainWindow() const { return isMain_; }
    virtual bool canBecomeKeyWindow() const { return (styleMask_ & titled) != 0; }
    virtual bool canBecomeMainWindow() const { return (styleMask_ & titled) != 0; }

    /// Asks the delegate, then closes.
    void performClose();
    /// Posts will-close, orders out and leaves the application's list.
    void close();

    void miniaturize();
    void deminiaturize();
    void setOcclusionState(std::uint32_t state);
    void setLevel(int level) { level_ = level; }

    // MARK: Window-manager requests

    /// What the program asked of the window manager on the user's behalf, in order. Nothing moves
    /// or resizes a window here; the requests are recorded for the caller to check.
    enum class Request { drag, miniaturize, zoom, fillZoom };
    const std::vector<Request>& requests() const { return requests_; }
    /// Starts the window-move loop for the mouse event `event`.
    void performWindowDrag(const Event& event);
    /// Miniaturises as the title bar's button would.
    void performMiniaturize();
    /// Zooms as the title bar's button would.
    void performZoom();
    /// Whether the window offers filling its screen; not every system does.
    bool offersFillZoom = false;
    /// Fills the screen when the window offers it; returns whether it did.
    bool performFillZoom();

    int level() const override { return level_; }
    std::uint32_t occlusionState() const override { return occlusion_; }
    bool isVisible() const override { return isVisible_; }
    /// `isVisible` now, then each change of it (key-value observation with initial and new values).
    combine::AnyPublisher<bool, combine::Never> isVisiblePublisher() const {
        return visibility_.eraseToAnyPublisher();
    }
    bool isMiniaturized() const override { return isMiniaturized_; }

    // MARK: Events

    /// Sends `event` to the view it concerns: a mouse-down to the view under it (which keeps the
    /// button's drags and up), a scroll or move to the view under it, keys to the first responder.
    virtual void sendEvent(const Event& event);

    /// Lays out and draws the content tree where needed.
    void displayIfNeeded();

protected:
    /// The responder that follows the content view (or its controller): the window itself unless a
    /// subclass puts something in between.
    virtual std::shared_ptr<Responder> contentNextResponder() { return self(); }

private:
    friend class Application;

    // Called by the application when the key or main window changes.
    void becomeKey();
    void resignKey();
    void becomeMain();
    void resignMain();
    void post(const char* name);

    Rect frame_;
    StyleMask styleMask_;
    std::weak_ptr<Screen> screen_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<ViewController> contentViewController_;
    std::weak_ptr<Responder> firstResponder_;
    std::shared_ptr<Window> attachedSheet_;
    std::weak_ptr<Window> sheetParent_;
    std::optional<Appearance> appearance_;
    // The view that took the last mouse-down; its button's drags and up go to it.
    std::weak_ptr<View> mouseTracking_;
    void saveFrame();

    std::vector<Request> requests_;
    std::shared_ptr<Toolbar> toolbar_;
    combine::PassthroughSubject<std::shared_ptr<Toolbar>, combine::Never> toolbarChanges_;
    std::string frameAutosaveName_;
    std::optional<UserDefaults> frameAutosaveDefaults_;
    int level_ = normalLevel;
    std::uint32_t occlusion_ = 0;
    bool isVisible_ = false;
    combine::CurrentValueSubject<bool, combine::Never> visibility_{false};
    bool isMiniaturized_ = false;
    bool isKey_ = false;
    bool isMain_ = false;
};

} // namespace platform::ui
