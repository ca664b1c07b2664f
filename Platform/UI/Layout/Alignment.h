#pragma once

#include "Platform/UI/Geometry/Geometry.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {

class ViewDimensions;

/// The identity of an alignment guide and the value it takes in a view that does not override it.
/// Keys are compared by address: a custom guide is a `static const AlignmentKey` of its owner.
struct AlignmentKey {
    const char* name;
    Float (*defaultValue)(const ViewDimensions& dimensions);
};

/// A guide along the horizontal axis (an x position in a view).
struct HorizontalAlignment {
    const AlignmentKey* key;

    static HorizontalAlignment leading();
    static HorizontalAlignment center();
    static HorizontalAlignment trailing();
    friend bool operator==(HorizontalAlignment, HorizontalAlignment) = default;
};

/// A guide along the vertical axis (a y position in a view).
struct VerticalAlignment {
    const AlignmentKey* key;

    static VerticalAlignment top();
    static VerticalAlignment center();
    static VerticalAlignment bottom();
    friend bool operator==(VerticalAlignment, VerticalAlignment) = default;
};

/// A guide in each direction.
struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::center();
    VerticalAlignment vertical = VerticalAlignment::center();

    static Alignment center() { return {}; }
    static Alignment topLeading() { return {HorizontalAlignment::leading(), VerticalAlignment::top()}; }
    static Alignment top() { return {HorizontalAlignment::center(), VerticalAlignment::top()}; }
    static Alignment topTrailing() { return {HorizontalAlignment::trailing(), VerticalAlignment::top()}; }
    static Alignment leading() { return {HorizontalAlignment::leading(), VerticalAlignment::center()}; }
    static Alignment trailing() { return {HorizontalAlignment::trailing(), VerticalAlignment::center()}; }
    static Alignment bottomLeading() { return {HorizontalAlignment::leading(), VerticalAlignment::bottom()}; }
    static Alignment bottom() { return {HorizontalAlignment::center(), VerticalAlignment::bottom()}; }
    static Alignment bottomTrailing() {
        return {HorizontalAlignment::trailing(), VerticalAlignment::bottom()};
    }
    friend bool operator==(Alignment, Alignment) = default;
};

/// A view's size and its alignment guides: each guide is the view's own override when it has one
/// (an `alignmentGuide` modifier), else the key's default for the size.
class ViewDimensions {
public:
    /// A guide override: computes the guide from the view's dimensions without overrides.
    using Override = std::pair<const AlignmentKey*, std::function<Float(const ViewDimensions&)>>;

    ViewDimensions() = default;
    explicit ViewDimensions(Size size, std::shared_ptr<const std::vector<Override>> overrides = nullptr)
        : size_(size), overrides_(std::move(overrides)) {}

    Float width() const { return size_.width; }
    Float height() const { return size_.height; }
    Size size() const { return size_; }

    Float operator[](HorizontalAlignment guide) const { return value(*guide.key); }
    Float operator[](VerticalAlignment guide) const { return value(*guide.key); }
    /// The last override for `key` wins: an outer `alignmentGuide` overrides an inner one.
    Float value(const AlignmentKey& key) const {
        if (overrides_) {
            for (auto it = overrides_->rbegin(); it != overrides_->rend(); ++it) {
                if (it->first == &key) {
                    return it->second(ViewDimensions(size_));
                }
            }
        }
        return key.defaultValue(*this);
    }

private:
    Size size_;
    std::shared_ptr<const std::vector<Override>> overrides_;
};

inline HorizontalAlignment HorizontalAlignment::leading() {
    static const AlignmentKey key{"leading", [](const ViewDimensions&) -> Float { return 0; }};
    return {&key};
}
inline HorizontalAlignment HorizontalAlignment::center() {
    static const AlignmentKey key{"center", [](const ViewDimensions& d) { return d.width() / 2; }};
    return {&key};
}
inline HorizontalAlignment HorizontalAlignment::trailing() {
    static const AlignmentKey key{"trailing", [](const ViewDimensions& d) { return d.width(); }};
    return {&key};
}
inline VerticalAlignment VerticalAlignment::top() {
    static const AlignmentKey key{"top", [](const ViewDimensions&) -> Float { return 0; }};
    return {&key};
}
inline VerticalAlignment VerticalAlignment::center() {
    static const AlignmentKey key{"center", [](const ViewDimensions& d) { return d.height() / 2; }};
    return {&key};
}
inline VerticalAlignment VerticalAlignment::bottom() {
    static const AlignmentKey key{"bottom", [](const ViewDimensions& d) { return d.height(); }};
    return {&key};
}

} // namespace platform::ui
