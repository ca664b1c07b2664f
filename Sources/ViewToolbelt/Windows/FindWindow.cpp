/*
 * Tells callers about key state, screen and visibility of whichever window a view sits in. A
 * hidden finder behind the content reports each move, and the handler stores the window in a new
 * weak box in view state. That state change evaluates the body again, which subscribes to the new
 * window's publisher. Key state and visibility pass through a second, optional state whose changes
 * trigger the callback, while screens go to the callback directly.
 */
#include "ViewToolbelt/Windows/FindWindow.h"

#include "AppKitToolbelt/WindowPublishers.h"

#include "Platform/Combine/Just.h"

#include <cstdint>
#include <optional>

namespace vtr {

using platform::ui::Screen;
using platform::ui::Window;
namespace combine = platform::combine;

namespace {

using WindowBox = std::shared_ptr<const WeakBox<Window>>;

// The window a modifier remembers. A new box on every move gives a new state value, so the body
// is evaluated again and subscribes to the new window.
declarative::State<WindowBox> rememberedWindow(declarative::ViewContext& context) {
    return context.state(WindowBox(std::make_shared<const WeakBox<Window>>()));
}

// `content` with a subscription to `publisher(window)` (to an empty publisher that completes at
// once when the box holds no window) and the hidden window finder behind it. The subscription is
// made anew for each window: its node's identity is the box's.
template <typename Output>
declarative::AnyView
subscribedToWindow(const declarative::AnyView& content, const WindowBox& box,
                   combine::AnyPublisher<Output, combine::Never> (*publisher)(const std::shared_ptr<Window>&),
                   std::function<void(Output)> onValue, WindowCallback windowHandler) {
    // The weak box gives a strong pointer for this evaluation only, so remembering a window does
    // not keep it alive.
    auto window = box->value();
    // On the first evaluation the remembered box is still empty, so this takes the empty publisher
    // until the finder has reported a window.
    auto values = window ? publisher(window) : combine::Empty<Output, combine::Never>().eraseToAnyPublisher();
    // The empty group draws nothing and exists only to carry the subscription. Putting the id on
    // it rather than on `content` means a change of window renews the subscription but not the
    // identity of the content.
    auto subscription = declarative::Group({})
                            .onReceive(std::move(values), std::move(onValue))
                            .id(platform::Any(reinterpret_cast<std::uintptr_t>(box.get())));
    return content.background(
        declarative::ZStack({hiddenWindowFinder(nullptr, std::move(windowHandler)), subscription}));
}

// Gives the member call the form of the free function pointer that `subscribedToWindow` takes. The
// window is used unchecked, since that function calls its publisher only with a window that is
// present.
combine::AnyPublisher<bool, combine::Never> visibilityOf(const std::shared_ptr<Window>& window) {
    return window->isVisiblePublisher();
}

} // namespace

declarative::AnyView hiddenWindowFinder(WindowCallback willMoveToWindow, WindowCallback didMoveToWindow) {
    WindowFindingView finder;
    finder.willMoveToWindow = std::move(willMoveToWindow);
    finder.didMoveToWindow = std::move(didMoveToWindow);
    return declarative::Representable(std::move(finder))
        .allowsHitTesting(false)
        .trait("accessibilityHidden", true);
}

declarative::AnyView OnWindowBecameKeyModifier::body(declarative::AnyView content) const {
    return declarative::ViewBody("OnWindowBecameKeyModifier", [content, initial = initial, perform = perform](
                                                                  declarative::ViewContext& context) {
        auto appWindow = rememberedWindow(context);
        // Starts with no value, which differs from both true and false, so the first known key
        // state already counts as a change.
        auto isKey = context.state(std::optional<bool>());
        auto handler = [appWindow, isKey, initial](const std::shared_ptr<Window>& window) {
            // The box is replaced even when the window is null, which ends the subscription to the
            // window the view has left.
            appWindow.set(std::make_shared<const WeakBox<Window>>(window));
            // With `initial`, landing in a key window takes the state from none to true, and
            // `perform` runs through `onChange` below. Without it, the state waits for the
            // publisher.
            if (initial && window) {
                isKey.set(window->isKeyWindow());
            }
        };
        return subscribedToWindow<bool>(
                   content, *appWindow, &isKeyPublisher, [isKey](bool value) { isKey.set(value); }, handler)
            .onChange<std::optional<bool>>(
                *isKey, [perform](const std::optional<bool>&, const std::optional<bool>& now) {
                    // Neither an unknown state nor a loss of key status passes this test. For the
                    // sequence none, true, false, true, `perform` runs twice.
                    if (now == true && perform) {
                        perform();
                    }
                });
    });
}

declarative::AnyView OnWindowDidChangeScreenModifier::body(declarative::AnyView content) const {
    return declarative::ViewBody(
        "OnWindowDidChangeScreenModifier", [content, perform = perform](declarative::ViewContext& context) {
            auto appWindow = rememberedWindow(context);
            // Shared by the move handler and the subscription. No state sits in between to drop
            // repeats, so the same screen can be reported twice in a row.
            auto report = [perform](std::shared_ptr<Screen> screen) {
                if (perform) {
                    perform(std::move(screen));
                }
            };
            auto handler = [appWindow, report](const std::shared_ptr<Window>& window) {
                appWindow.set(std::make_shared<const WeakBox<Window>>(window));
                // Reads the screen at once, as the subscription to this window is made only when
                // the body is evaluated again. A null window is reported as a null screen.
                report(window ? window->screen() : nullptr);
            };
            return subscribedToWindow<std::shared_ptr<Screen>>(content, *appWindow, &didChangeScreenPublisher,
                                                               report, handler);
        });
}

declarative::AnyView OnWindowVisibilityChangedModifier::body(declarative::AnyView content) const {
    return declarative::ViewBody(
        "OnWindowVisibilityChangedModifier",
        [content, initial = initial, perform = perform](declarative::ViewContext& context) {
            auto appWindow = rememberedWindow(context);
            auto isVisible = context.state(std::optional<bool>());
            auto handler = [appWindow, isVisible, initial](const std::shared_ptr<Window>& window) {
                appWindow.set(std::make_shared<const WeakBox<Window>>(window));
                if (initial && window) {
                    isVisible.set(window->isVisible());
                }
            };
            return subscribedToWindow<bool>(
                       content, *appWindow, &visibilityOf, [isVisible](bool value) { isVisible.set(value); },
                       handler)
                .onChange<std::optional<bool>>(
                    *isVisible, [perform](const std::optional<bool>&, const std::optional<bool>& now) {
                        // Tests that a value is known, not that it is true, so hiding is reported
                        // as well: a change from true to false calls `perform(false)`.
                        if (now && perform) {
                            perform(*now);
                        }
                    });
        });
}

declarative::AnyView onWindowBecameKey(const declarative::AnyView& view, bool initial,
                                       std::function<void()> perform) {
    return OnWindowBecameKeyModifier{initial, std::move(perform)}.body(view);
}

declarative::AnyView onWindowDidChangeScreen(const declarative::AnyView& view,
                                             std::function<void(std::shared_ptr<Screen>)> perform) {
    return OnWindowDidChangeScreenModifier{std::move(perform)}.body(view);
}

declarative::AnyView onWindowVisibilityChanged(const declarative::AnyView& view, bool initial,
                                               std::function<void(bool)> perform) {
    return OnWindowVisibilityChangedModifier{initial, std::move(perform)}.body(view);
}

} // namespace vtr
