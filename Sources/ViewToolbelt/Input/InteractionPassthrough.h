#pragma once

#include "AppKitToolbelt/PlatformAgnosticRepresentable.h"

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Views/View.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

namespace vtr {

/// The interactions an overlay takes away from the content below it.
struct ViewInteractions {
    std::int64_t rawValue = 0;

    /// Scroll-wheel events over the content go to the enclosing scroll view instead.
    static constexpr ViewInteractions scrollWheel() { return {1}; }

    constexpr ViewInteractions() = default;
    constexpr ViewInteractions(std::int64_t raw) : rawValue(raw) {} // NOLINT: an option set from its bits
    constexpr ViewInteractions(std::initializer_list<ViewInteractions> members) {
        for (auto member : members) {
            rawValue |= member.rawValue;
        }
    }
    constexpr bool contains(ViewInteractions other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    friend constexpr bool operator==(ViewInteractions, ViewInteractions) = default;
};

/// Lets every event through to the views below except, with `scrollWheel` set, scroll-wheel events
/// over it, which it sends to its enclosing scroll view (dropping them when it has none).
class InteractionPassthroughView : public platform::ui::View {
public:
    using View::View;

    ViewInteractions ignoredInteractions;

    /// Takes the hit only for a scroll-wheel current event at a point inside it.
    std::shared_ptr<platform::ui::View> hitTest(platform::ui::Point point) override;
    void scrollWheel(const platform::ui::Event& event) override;
};

/// Places an `InteractionPassthroughView` in declarative content.
struct InteractionPassthrough : PlatformAgnosticViewRepresentable<InteractionPassthroughView> {
    explicit InteractionPassthrough(ViewInteractions ignoredInteractions)
        : ignoredInteractions(ignoredInteractions) {}
    ViewInteractions ignoredInteractions;

    std::shared_ptr<InteractionPassthroughView> makeView(Context&) const override {
        auto view = std::make_shared<InteractionPassthroughView>();
        view->ignoredInteractions = ignoredInteractions;
        return view;
    }
    void updateView(InteractionPassthroughView& view, Context&) const override {
        view.ignoredInteractions = ignoredInteractions;
    }
};

/// Lays an `InteractionPassthrough` over the content.
struct IgnoreInteractionsModifier {
    ViewInteractions ignoredInteractions;

    platform::ui::declarative::AnyView body(const platform::ui::declarative::AnyView& content) const {
        return content.overlay(
            platform::ui::declarative::Representable(InteractionPassthrough(ignoredInteractions)));
    }
};

inline platform::ui::declarative::AnyView ignoreInteractions(const platform::ui::declarative::AnyView& view,
                                                             ViewInteractions interactions) {
    return view.modifier(IgnoreInteractionsModifier{interactions});
}

/// Runs `onDown` once at the start of each press on the view, however long it lasts or far it moves.
struct OnPressDown {
    std::function<void()> onDown;

    platform::ui::declarative::AnyView body(const platform::ui::declarative::AnyView& content) const;
};

inline platform::ui::declarative::AnyView onPressDown(const platform::ui::declarative::AnyView& view,
                                                      std::function<void()> onDown) {
    return view.modifier(OnPressDown{std::move(onDown)});
}

} // namespace vtr
