#pragma once

#include "ViewToolbelt/Geometry/GeometryReading.h"

#include "Platform/Foundation/OperatingSystemVersion.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <cstddef>
#include <optional>
#include <typeindex>
#include <variant>

namespace vtr {

namespace declarative = platform::ui::declarative;
using platform::ui::Float;

/// Who presents a self-sizing sheet. One case, so a change is never seen.
enum class SelfSizingSheetPresentationContext { declarativeUI };

struct SelfSizingSheetPresentationContextKey {
    using Value = SelfSizingSheetPresentationContext;
    static Value defaultValue() { return SelfSizingSheetPresentationContext::declarativeUI; }
};

/// The bottom inset that overlay content reserves, in points.
struct OverlayContentBottomInsetKey {
    using Value = Float;
    static Value defaultValue() { return 0; }
};

/// Namespace of the sheets' constants.
struct VTRSheetConstants {
    VTRSheetConstants() = delete;
};

/// A presentation detent named apart from the tree's own type. Equal and hashed by `kind`.
struct ReliablePresentationDetent {
    struct Context {
        /// The largest height a detent may take in the current presentation.
        Float maxDetentValue = 0;
    };

    /// A type that computes a custom detent's height (the descriptor of its static `height(in:)`).
    struct CustomReliablePresentationDetentType {
        std::type_index identity;
        std::optional<Float> (*height)(const Context&);

        template <typename W>
        static CustomReliablePresentationDetentType of() {
            return {typeid(W), &W::height};
        }
    };

    /// Equal and hashed by `type` alone; `declarativeUIType` is what the tree is handed.
    struct CustomDetent {
        CustomReliablePresentationDetentType type;
        declarative::PresentationDetent::CustomType declarativeUIType;

        friend bool operator==(const CustomDetent& a, const CustomDetent& b) {
            return a.type.identity == b.type.identity;
        }
    };

    struct Large {
        friend bool operator==(Large, Large) = default;
    };
    struct Medium {
        friend bool operator==(Medium, Medium) = default;
    };
    struct Height {
        Float points = 0;
        friend bool operator==(Height, Height) = default;
    };
    struct Fraction {
        Float share = 0;
        friend bool operator==(Fraction, Fraction) = default;
    };
    /// The cases in declared order; the index feeds the hash.
    using Kind = std::variant<Large, Medium, Height, Fraction, CustomDetent>;

    Kind kind;

    static ReliablePresentationDetent large() { return {Large{}}; }
    static ReliablePresentationDetent medium() { return {Medium{}}; }
    static ReliablePresentationDetent height(Float points) { return {Height{points}}; }
    static ReliablePresentationDetent fraction(Float share) { return {Fraction{share}}; }
    /// A custom detent computed by `W::height(const Context&)`.
    template <typename W>
    static ReliablePresentationDetent custom();

    /// The case index, then the number (−0 as +0) or the custom type's identity.
    std::size_t hashValue() const;
    /// The tree's detent for this one.
    declarative::PresentationDetent declarativeUIDetent() const;

    friend bool operator==(const ReliablePresentationDetent&, const ReliablePresentationDetent&) = default;
};

/// Adapts a `W` with `static std::optional<Float> height(const ReliablePresentationDetent::Context&)`
/// to the tree's custom detents: the tree's context goes in, `W`'s answer comes back unchanged.
template <typename W>
struct WrappedCustomPresentationDetent {
    static std::optional<Float> height(const declarative::PresentationDetent::Context& context) {
        return W::height(ReliablePresentationDetent::Context{context.maxDetentValue});
    }
};

template <typename W>
ReliablePresentationDetent ReliablePresentationDetent::custom() {
    return {CustomDetent{
        CustomReliablePresentationDetentType::of<W>(),
        declarative::PresentationDetent::customDetent<WrappedCustomPresentationDetent<W>>().custom.value()}};
}

/// What a self-sizing sheet asks of its presentation: a corner radius (none for the system's
/// default) and its one detent.
struct SelfSizingSheetPresentation {
    std::optional<Float> cornerRadius;
    ReliablePresentationDetent detent;
    friend bool operator==(const SelfSizingSheetPresentation&, const SelfSizingSheetPresentation&) = default;
};

/// The system's default radius from version 26, else 28 points; `large` until the content has been
/// measured, then the measured height raised by `additionalContentHeight`.
SelfSizingSheetPresentation selfSizingSheetPresentation(platform::OperatingSystemVersion system,
                                                        std::optional<Float> contentHeight,
                                                        std::optional<Float> additionalContentHeight);

/// Makes sheet content as tall as its ideal height and offers exactly that height as the sheet's
/// one detent (plus `additionalContentHeight`).
struct SelfSizingSheetModifier {
    std::optional<Float> additionalContentHeight;
    declarative::AnyView body(declarative::AnyView content) const;
};

/// Reserves `OverlayContentBottomInsetKey` points at the bottom of the content's safe area.
struct OverlayContentBottomInsetModifier {
    declarative::AnyView body(declarative::AnyView content) const;
};

declarative::AnyView selfSizingSheet(const declarative::AnyView& view,
                                     std::optional<Float> additionalContentHeight = std::nullopt);
declarative::AnyView overlayContentBottomInset(const declarative::AnyView& view);

/// The flexible frame of `size`: its minimum and maximum widths and heights, nothing ideal, centred.
/// A missing `size` or bound leaves that limit open.
declarative::AnyView::FrameBounds frameBounds(const std::optional<SizeConstraints>& size);
declarative::AnyView frame(const declarative::AnyView& view, const std::optional<SizeConstraints>& size);

} // namespace vtr
