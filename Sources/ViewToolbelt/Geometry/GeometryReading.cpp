/*
 * Measures views and feeds the results back into callbacks or layout. The readers place an
 * invisible geometry reader behind the view and pass its reading up as a preference to an
 * observer, which calls back on the main thread. The size-to-fit modifiers store a measurement in
 * view state, so a first layout runs without it and the next evaluation frames the content with
 * it. Hashing of size constraints and a shifted hit area complete the set.
 */
#include "ViewToolbelt/Geometry/GeometryReading.h"

#include "Platform/UI/Application/MainThread.h"

#include <cstdio>

namespace vtr {

namespace ui = platform::ui::declarative;

MemberHasher& MemberHasher::marker(std::size_t value) {
    // Mixing in the old seed makes the order of members count. The added constant keeps a 0 marker
    // from leaving a fresh seed at 0.
    seed_ ^= value + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2);
    return *this;
}

MemberHasher& MemberHasher::number(Float value) {
    return marker(std::hash<Float>{}(value == 0 ? 0.0 : value));
}

std::size_t SizeConstraints::hash() const {
    MemberHasher hasher;
    // Markers keep bounds in different places apart: a width of 10 alone feeds 1, 1, 10, 0, 0 as
    // `min` but 0, 1, 1, 10, 0 as `max`.
    for (const auto& member : {min, max}) {
        if (member) {
            member->hash(hasher.marker(1));
        } else {
            hasher.marker(0);
        }
    }
    return hasher.value();
}

namespace {

/// The first reader's value wins where several meet.
template <typename T>
struct FirstValueKey {
    using Value = T;
    static Value defaultValue() { return {}; }
    // `next` is not called, so the value already held stays.
    static void reduce(Value&, const std::function<Value()>&) {}
};
struct FramePreferenceKey : FirstValueKey<Rect> {};
struct SizePreferenceKey : FirstValueKey<Size> {};

ui::AnyView clear() {
    return ui::Color(platform::ui::Color::clear());
}

} // namespace

AnyView readFrame(AnyView view, ui::CoordinateSpace space, std::function<void(Rect)> onChange) {
    return view
        .background(ui::GeometryReader([space](const ui::GeometryProxy& proxy) {
            // The clear colour draws nothing; it is there to carry the preference.
            return clear().preference<FramePreferenceKey>(proxy.frame(space));
        }))
        .onPreferenceChange<FramePreferenceKey>([onChange = std::move(onChange)](const Rect& frame) {
            platform::ui::preconditionMainThread();
            onChange(frame);
        });
}

AnyView readSizeIgnoringSafeArea(AnyView view, std::function<void(Size)> onChange) {
    // The observer sits inside the background, so size readers nested in `view` do not report to
    // it.
    return view.background(
        ui::GeometryReader([](const ui::GeometryProxy& proxy) {
            return clear().preference<SizePreferenceKey>(proxy.frame(ui::CoordinateSpace::local()).size);
        })
            .ignoresSafeArea()
            .onPreferenceChange<SizePreferenceKey>([onChange = std::move(onChange)](const Size& size) {
                platform::ui::preconditionMainThread();
                onChange(size);
            }));
}

AnyView SizeToFitVerticallyFixedWidth::body(AnyView content) const {
    const auto fixedWidth = width;
    return ui::ViewBody("SizeToFitVerticallyFixedWidth", [content, fixedWidth](ui::ViewContext& context) {
        auto measuredHeight = context.state(std::optional<Float>());
        // Fixing the vertical size before measuring yields the content's ideal height, not the
        // height the outer frame offers. With width 200 and content 80 tall, the frame is first
        // 200 by none, then 200 by 80.
        return content.fixedSize(false, true)
            .onGeometryChange<std::optional<Float>>(
                [](const ui::GeometryProxy& proxy) { return std::optional<Float>(proxy.size().height); },
                [measuredHeight](const std::optional<Float>& height) { measuredHeight.set(height); })
            .frame(fixedWidth, *measuredHeight, platform::ui::Alignment::top());
    });
}

AnyView SizeToFitVerticallyMaxWidth::body(AnyView content) const {
    const auto cap = maxWidth;
    return ui::ViewBody("SizeToFitVerticallyMaxWidth", [content, cap](ui::ViewContext& context) {
        auto measuredSize = context.state(std::optional<Size>());
        std::optional<Float> height, widest = cap;
        if (*measuredSize) {
            // From the first accepted measurement on, the measured width replaces `maxWidth` as
            // the cap: with 300 given and 180 by 60 measured, the limits become 180 wide and 60
            // high.
            height = (*measuredSize)->height, widest = (*measuredSize)->width;
        }
        return content
            .onGeometryChange<Size>([](const ui::GeometryProxy& proxy) { return proxy.size(); },
                                    [measuredSize](const Size& size) {
                                        // The comparison is strict, so a width of exactly 44 is
                                        // ignored too and the previous measurement stays.
                                        if (size.width > minimumWidth) {
                                            measuredSize.set(size);
                                        }
                                    })
            .fixedSize(false, true)
            .frame(std::nullopt, height, platform::ui::Alignment::top())
            .frame({.minWidth = minimumWidth})
            .frame({.maxWidth = widest});
    });
}

AnyView CoordinateSpaceModifier::body(AnyView content) const {
    return content.coordinateSpace(platform::Any(space));
}

AnyView LayoutInvariantOffsetModifier::body(AnyView content) const {
    const Float dx = x, dy = y;
    return ui::ViewBody("LayoutInvariantOffsetModifier", [content, dx, dy](ui::ViewContext& context) {
        const bool mirrored =
            context.environment<ui::LayoutDirectionKey>() == platform::ui::LayoutDirection::rightToLeft;
        char shape[96];
        // For (10, 4) right to left this gives "rectangle offset (-10, 4)", while the drawing
        // below still gets 10. `%g` writes at most 13 characters per number, so the text fits the
        // buffer.
        std::snprintf(shape, sizeof shape, "rectangle offset (%g, %g)", mirrored ? -dx : dx, dy);
        return content.offset(dx, dy).contentShape(shape);
    });
}

} // namespace vtr
