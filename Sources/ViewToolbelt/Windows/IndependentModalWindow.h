#pragma once

#include "ViewToolbelt/Windows/InitialMouseEventAcceptingHosting.h"

#include "Platform/Combine/Sink.h"
#include "Platform/Foundation/Hasher.h"
#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Windows/Window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vtr {

namespace declarative = platform::ui::declarative;

struct IndependentModalWindowPresentationOptions {
    using Window = platform::ui::Window;

    /// The window's title; none keeps the one the window has.
    std::optional<std::string> windowTitle;
    /// Given to the window as its identifier; none clears it.
    std::optional<std::string> windowIdentifier;
    /// The key under which the window's frame is saved and restored.
    std::optional<std::string> frameAutosaveName;
    /// The frame's size at creation; the origin stays where the window was placed.
    std::optional<platform::ui::Size> initialSize;
    Window::AnimationBehavior animationBehavior = Window::AnimationBehavior::automatic;
    /// An empty toolbar, put back whenever it is removed.
    bool addToolbar = false;
    std::optional<Window::StyleMask> styleMask;
    /// Called once with the new window before the other options are applied, so they win.
    std::function<void(Window&)> windowConfiguration = [](Window&) {};

    /// Without the animation behaviour and the configuration.
    friend bool operator==(const IndependentModalWindowPresentationOptions& a,
                           const IndependentModalWindowPresentationOptions& b) {
        return a.windowTitle == b.windowTitle && a.windowIdentifier == b.windowIdentifier &&
               a.frameAutosaveName == b.frameAutosaveName && a.initialSize == b.initialSize &&
               a.addToolbar == b.addToolbar && a.styleMask == b.styleMask;
    }
    std::size_t hashValue() const;
};

/// One presentation of content in a top-level window of its own; the window's delegate. Releasing
/// it neither closes the window nor calls `onDismiss`.
class ModalWindowPresentation : public platform::ui::WindowDelegate,
                                public std::enable_shared_from_this<ModalWindowPresentation> {
public:
    /// The size of a new window before `initialSize` applies.
    static constexpr platform::ui::Size defaultContentSize{480, 320};

    struct Shown {
        std::shared_ptr<platform::ui::Window> window;
        std::shared_ptr<InitialMouseEventAcceptingHostingView> view;
    };

    /// Shows `content` in the window, making one when there is none (and only then evaluating
    /// `options`); either way the window comes to the front and `onDismiss` replaces the stored one.
    void presentIfNeeded(declarative::AnyView content,
                         const std::function<IndependentModalWindowPresentationOptions()>& options,
                         std::function<void()> onDismiss);
    /// Closes the window from the program's side, calling `onDismiss` before the close.
    void dismiss();
    void windowWillClose(platform::ui::Window& window) override;

    const std::optional<Shown>& presentation() const { return presentation_; }
    bool isClosingProgrammatically() const { return isClosingProgrammatically_; }

private:
    std::optional<platform::combine::AnyCancellable> toolbarObservation_;
    std::function<void()> onDismiss_;
    std::optional<Shown> presentation_;
    bool isClosingProgrammatically_ = false;
};

/// Presents the content built from the item in a window of its own while the item is set. A
/// different item replaces the content and brings the window to the front; clearing the item, or
/// the user closing the window, ends the presentation and calls `onDismiss` once.
template <typename Item>
struct IndependentModalWindowModifier {
    declarative::Binding<std::optional<Item>> item;
    std::function<IndependentModalWindowPresentationOptions(const Item&)> options;
    std::function<void()> onDismiss;
    std::function<declarative::AnyView(const Item&)> content;

    declarative::AnyView body(declarative::AnyView modified) const {
        return declarative::ViewBody(
            "IndependentModalWindowModifier", [modified, m = *this](declarative::ViewContext& context) {
                auto windowPresentation = context.state(std::shared_ptr<ModalWindowPresentation>());
                return modified.onChange<std::optional<Item>>(
                    m.item.get(),
                    [m, windowPresentation](const std::optional<Item>&, const std::optional<Item>& now) {
                        if (!now) {
                            if (auto presentation = *windowPresentation) {
                                presentation->dismiss();
                                windowPresentation.set(nullptr);
                            }
                            return;
                        }
                        auto presentation = *windowPresentation;
                        if (!presentation) {
                            presentation = std::make_shared<ModalWindowPresentation>();
                            windowPresentation.set(presentation);
                        }
                        auto composed = [binding = m.item, windowPresentation, callers = m.onDismiss] {
                            binding.set(std::nullopt);
                            windowPresentation.set(nullptr);
                            if (callers) {
                                callers();
                            }
                        };
                        const Item value = *now;
                        presentation->presentIfNeeded(
                            m.content(value), [options = m.options, value] { return options(value); },
                            composed);
                    },
                    true);
            });
    }
};

template <typename Item>
declarative::AnyView
independentModalWindow(const declarative::AnyView& view, declarative::Binding<std::optional<Item>> item,
                       std::function<IndependentModalWindowPresentationOptions(const Item&)> options,
                       std::function<void()> onDismiss,
                       std::function<declarative::AnyView(const Item&)> content) {
    return IndependentModalWindowModifier<Item>{std::move(item), std::move(options), std::move(onDismiss),
                                                std::move(content)}
        .body(view);
}

template <typename Item>
declarative::AnyView
independentModalWindow(const declarative::AnyView& view, declarative::Binding<std::optional<Item>> item,
                       IndependentModalWindowPresentationOptions options, std::function<void()> onDismiss,
                       std::function<declarative::AnyView(const Item&)> content) {
    return independentModalWindow<Item>(
        view, std::move(item), [options](const Item&) { return options; }, std::move(onDismiss),
        std::move(content));
}

} // namespace vtr
