/*
 * Fits a sheet to its content: the modifier measures the content's height, keeps it in view state,
 * and turns it into a detent and corner radius on evaluation. The choice itself is a function of
 * system version and heights alone, apart from the view code. Other helpers convert detents to the
 * platform's type, reserve a bottom inset taken from the environment, and translate size limits
 * into frame bounds.
 */
#include "ViewToolbelt/Presentation/SelfSizingSheet.h"

namespace vtr {

namespace {
// From this version on, no corner radius is set and the system's own applies.
constexpr platform::OperatingSystemVersion systemDefaultRadiusFrom{26, 0, 0};
constexpr Float legacyCornerRadius = 28;
} // namespace

std::size_t ReliablePresentationDetent::hashValue() const {
    MemberHasher hasher;
    // The kind goes in first, so a height of 0.5 and a fraction of 0.5 feed the hasher different
    // input. Large and medium have no value and are told apart by this alone.
    hasher.marker(kind.index());
    if (const auto* h = std::get_if<Height>(&kind)) {
        hasher.number(h->points);
    } else if (const auto* f = std::get_if<Fraction>(&kind)) {
        hasher.number(f->share);
    } else if (const auto* c = std::get_if<CustomDetent>(&kind)) {
        // Two different types may share a hash code, which a hash allows; equality has to tell
        // them apart.
        hasher.marker(c->type.identity.hash_code());
    }
    return hasher.value();
}

declarative::PresentationDetent ReliablePresentationDetent::declarativeUIDetent() const {
    using D = declarative::PresentationDetent;
    return std::visit(
        [](const auto& value) -> D {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Large>) {
                return D::large();
            } else if constexpr (std::is_same_v<T, Medium>) {
                return D::medium();
            } else if constexpr (std::is_same_v<T, Height>) {
                return D::height(value.points);
            } else if constexpr (std::is_same_v<T, Fraction>) {
                return D::fraction(value.share);
            } else {
                // Custom detents are described by their type, so the number stays 0. A new kind
                // also arrives in this branch unless it gets its own above.
                return D{D::Kind::custom, 0, value.declarativeUIType};
            }
        },
        kind);
}

SelfSizingSheetPresentation selfSizingSheetPresentation(platform::OperatingSystemVersion system,
                                                        std::optional<Float> contentHeight,
                                                        std::optional<Float> additionalContentHeight) {
    SelfSizingSheetPresentation result{std::nullopt, ReliablePresentationDetent::large()};
    // The comparison is strict: 26.0.0 itself already gets no radius, while anything lower gets
    // 28.
    if (system < systemDefaultRadiusFrom) {
        result.cornerRadius = legacyCornerRadius;
    }
    // A measured 300 with an additional 20 gives a detent of 320, and 300 alone stays 300. Without
    // a measurement the detent remains large and the additional height is ignored.
    if (contentHeight) {
        result.detent =
            ReliablePresentationDetent::height(*contentHeight + additionalContentHeight.value_or(0));
    }
    return result;
}

declarative::AnyView SelfSizingSheetModifier::body(declarative::AnyView content) const {
    return declarative::ViewBody("SelfSizingSheetModifier", [content = std::move(content),
                                                             additional = additionalContentHeight](
                                                                declarative::ViewContext& context) {
        // Empty until the first measurement arrives, so the sheet starts with the large detent.
        const auto contentHeight = context.state(std::optional<Float>());
        auto measured =
            content.fixedSize(false, true)
                .onGeometryChange<Float>([](const declarative::GeometryProxy& g) { return g.size().height; },
                                         [contentHeight](const Float& height) { contentHeight.set(height); });
        // A context without a case here gets the measured content with no detent or radius
        // applied.
        switch (context.environment<SelfSizingSheetPresentationContextKey>()) {
        case SelfSizingSheetPresentationContext::declarativeUI: {
            const auto presentation = selfSizingSheetPresentation(
                platform::ProcessInfo::operatingSystemVersion(), *contentHeight, additional);
            return declarative::presentationDetents(
                declarative::presentationCornerRadius(measured, presentation.cornerRadius),
                {presentation.detent.declarativeUIDetent()});
        }
        }
        return measured;
    });
}

declarative::AnyView OverlayContentBottomInsetModifier::body(declarative::AnyView content) const {
    return declarative::ViewBody("OverlayContentBottomInsetModifier", [content = std::move(content)](
                                                                          declarative::ViewContext& context) {
        const Float inset = context.environment<OverlayContentBottomInsetKey>();
        // The clear strip has a height but no set width; it draws nothing and only pushes the
        // content's safe area up by the inset.
        return content.safeAreaInset(
            platform::ui::Edge::bottom,
            declarative::Color(platform::ui::Color::clear()).frame(std::nullopt, inset));
    });
}

declarative::AnyView selfSizingSheet(const declarative::AnyView& view,
                                     std::optional<Float> additionalContentHeight) {
    return view.modifier(SelfSizingSheetModifier{additionalContentHeight});
}

declarative::AnyView overlayContentBottomInset(const declarative::AnyView& view) {
    return view.modifier(OverlayContentBottomInsetModifier{});
}

declarative::AnyView::FrameBounds frameBounds(const std::optional<SizeConstraints>& size) {
    declarative::AnyView::FrameBounds bounds;
    if (!size) {
        return bounds;
    }
    // Each limit is applied on its own: a minimum of 200 by 100 without a maximum sets just the
    // two minimum bounds and leaves the maximum ones unset.
    if (size->min) {
        bounds.minWidth = size->min->width;
        bounds.minHeight = size->min->height;
    }
    if (size->max) {
        bounds.maxWidth = size->max->width;
        bounds.maxHeight = size->max->height;
    }
    return bounds;
}

declarative::AnyView frame(const declarative::AnyView& view, const std::optional<SizeConstraints>& size) {
    return view.frame(frameBounds(size));
}

} // namespace vtr
