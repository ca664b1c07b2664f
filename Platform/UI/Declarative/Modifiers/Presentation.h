#pragma once

#include "Platform/Foundation/Any.h"
#include "Platform/UI/Declarative/Core/AnyView.h"
#include "Platform/UI/Declarative/Core/Preferences.h"
#include "Platform/UI/Declarative/Core/State.h"
#include "Platform/UI/Declarative/Modifiers/ModifierKind.h"
#include "Platform/UI/Windows/Popover.h"
#include "Platform/UI/Windows/Window.h"

#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>
#include <vector>

namespace platform::ui::declarative {

/// A height a sheet may rest at. Sheet content states its detents and corner radius as
/// preferences; the sheet that hosts it reads them after each pass.
struct PresentationDetent {
    struct Context {
        /// The largest height a detent may take in the current presentation.
        Float maxDetentValue = 0;
    };
    /// A custom detent's type: its identity and its static height rule (none lets the system decide).
    struct CustomType {
        std::type_index identity;
        std::optional<Float> (*height)(const Context&);
        friend bool operator==(const CustomType& a, const CustomType& b) { return a.identity == b.identity; }
    };
    enum class Kind { large, medium, height, fraction, custom };

    Kind kind = Kind::large;
    /// Points for `height`, the share of the available height for `fraction`.
    Float value = 0;
    std::optional<CustomType> custom;

    static PresentationDetent large() { return {Kind::large}; }
    static PresentationDetent medium() { return {Kind::medium}; }
    static PresentationDetent height(Float points) { return {Kind::height, points}; }
    static PresentationDetent fraction(Float share) { return {Kind::fraction, share}; }
    /// `T` has `static std::optional<Float> height(const PresentationDetent::Context&)`.
    template <typename T>
    static PresentationDetent customDetent() {
        return {Kind::custom, 0, CustomType{typeid(T), &T::height}};
    }

    friend bool operator==(const PresentationDetent&, const PresentationDetent&) = default;
};

/// The detents the sheet content offers; the first view in tree order that sets them wins.
struct PresentationDetentsKey {
    using Value = std::vector<PresentationDetent>;
    static Value defaultValue() { return {}; }
    static void reduce(Value&, const std::function<Value()>&) {}
};

/// The sheet's corner radius; none asks for the system's default. The first setter wins.
struct PresentationCornerRadiusKey {
    using Value = std::optional<Float>;
    static Value defaultValue() { return std::nullopt; }
    static void reduce(Value&, const std::function<Value()>&) {}
};

inline AnyView presentationDetents(const AnyView& view, std::vector<PresentationDetent> detents) {
    return view.preference<PresentationDetentsKey>(std::move(detents));
}
inline AnyView presentationCornerRadius(const AnyView& view, std::optional<Float> radius) {
    return view.preference<PresentationCornerRadiusKey>(radius);
}

/// The window a `sheet` presents its content in, attached to the host's window. It records what the
/// content states for its presentation after each pass.
class SheetWindow final : public Window {
public:
    using Window::Window;
    /// The content's detents; empty when it states none (the system's default).
    PresentationDetentsKey::Value detents;
    /// The content's corner radius; none for the system's default.
    PresentationCornerRadiusKey::Value cornerRadius;
};

/// One presentation request of a sheet or popover, erased: the item's identity, the content built
/// from it, and how to clear the binding when the user ends it.
struct PresentationRequest {
    Any itemID;
    AnyView content;
    std::function<void()> clearItem;
};

/// Where a popover points from: a rect in the anchoring view's bounds, or a unit point of them.
struct PopoverAttachmentAnchor {
    enum class Kind { rect, point };
    Kind kind = Kind::rect;
    /// For `rect`: the rect; none means the whole bounds.
    std::optional<Rect> rect;
    UnitPoint point = UnitPoint::center();

    static PopoverAttachmentAnchor bounds() { return {}; }
    static PopoverAttachmentAnchor at(UnitPoint point) { return {Kind::point, std::nullopt, point}; }
    friend bool operator==(const PopoverAttachmentAnchor&, const PopoverAttachmentAnchor&) = default;
};

namespace detail {
/// The erased sheet and popover modifiers; their presenters live in the node.
AnyView sheetModifier(const AnyView& view, std::optional<PresentationRequest> request,
                      std::function<void()> onDismiss);
AnyView popoverModifier(const AnyView& view, std::optional<PresentationRequest> request,
                        PopoverAttachmentAnchor anchor, std::optional<Edge> arrowEdge);

template <typename Item>
std::optional<PresentationRequest> presentationRequest(const Binding<std::optional<Item>>& item,
                                                       const std::function<AnyView(const Item&)>& content) {
    const auto current = item.get();
    if (!current) {
        return std::nullopt;
    }
    return PresentationRequest{Any(current->id()), content(*current), [item] { item.set(std::nullopt); }};
}
} // namespace detail

/// Presents `content(item)` in a `SheetWindow` attached to the host's window while the item is set,
/// keyed by the item's `id()`: another id ends the shown sheet and presents a new one. When a sheet
/// is gone (the item cleared, replaced, the view removed, or the user closed it, which clears the
/// item) `onDismiss` runs once, on the main queue after the update that ended it. Nothing is
/// presented while the host is in no window.
template <typename Item>
AnyView sheet(const AnyView& view, Binding<std::optional<Item>> item, std::function<void()> onDismiss,
              std::function<AnyView(const Item&)> content) {
    return detail::sheetModifier(view, detail::presentationRequest(item, content), std::move(onDismiss));
}

/// Shows `content(item)` in a `Popover` anchored to the view while the item is set, keyed by the
/// item's `id()`. A user's close clears the item; no dismissal is reported.
template <typename Item>
AnyView popover(const AnyView& view, Binding<std::optional<Item>> item,
                PopoverAttachmentAnchor attachmentAnchor, std::optional<Edge> arrowEdge,
                std::function<AnyView(const Item&)> content) {
    return detail::popoverModifier(view, detail::presentationRequest(item, content), attachmentAnchor,
                                   arrowEdge);
}

/// The popover shown by the first `popover` modifier in `root`'s subtree, in tree order, or null.
std::shared_ptr<Popover> presentedPopover(Node& root);

} // namespace platform::ui::declarative
