#pragma once

#include "Platform/Foundation/Any.h"
#include "Platform/UI/Geometry/Geometry.h"

#include <utility>
#include <variant>
#include <vector>

namespace platform::ui::declarative {

/// A space frames are measured in: the host's, the view's own, or the nearest ancestor named by
/// `coordinateSpace(_:)` (the host's when no ancestor has the name).
struct CoordinateSpace {
    enum class Kind { global, local, named };
    Kind kind = Kind::global;
    Any name;

    static CoordinateSpace global() { return {}; }
    static CoordinateSpace local() { return {Kind::local, {}}; }
    static CoordinateSpace named(Any name) { return {Kind::named, std::move(name)}; }
};

/// A rectangle or point captured in the host's space, resolvable in any view: an ancestor reads it
/// in its own space through its geometry proxy.
template <typename T>
struct Anchor {
    T global;
    friend bool operator==(const Anchor&, const Anchor&) = default;
};

/// A view's geometry after a layout: its size, its frame in any space, its safe-area insets.
/// A value: it keeps what it needs of the ancestors' named spaces.
class GeometryProxy {
public:
    GeometryProxy() = default;
    GeometryProxy(Rect globalFrame, EdgeInsets safeAreaInsets,
                  std::vector<std::pair<Any, Point>> namedOrigins)
        : globalFrame_(globalFrame), safeAreaInsets_(safeAreaInsets), namedOrigins_(std::move(namedOrigins)) {
    }

    Size size() const { return globalFrame_.size; }
    EdgeInsets safeAreaInsets() const { return safeAreaInsets_; }

    Rect frame(const CoordinateSpace& space) const {
        switch (space.kind) {
        case CoordinateSpace::Kind::global:
            return globalFrame_;
        case CoordinateSpace::Kind::local:
            return {{}, globalFrame_.size};
        case CoordinateSpace::Kind::named:
            for (const auto& [name, origin] : namedOrigins_) {
                if (name == space.name) {
                    return globalFrame_.offsetBy(-origin.x, -origin.y);
                }
            }
            return globalFrame_;
        }
        return globalFrame_;
    }
    /// An anchor in this view's own space.
    Rect operator[](const Anchor<Rect>& anchor) const {
        return anchor.global.offsetBy(-globalFrame_.minX(), -globalFrame_.minY());
    }
    Point operator[](const Anchor<Point>& anchor) const { return anchor.global - globalFrame_.origin; }

    friend bool operator==(const GeometryProxy& a, const GeometryProxy& b) {
        return a.globalFrame_ == b.globalFrame_ && a.safeAreaInsets_ == b.safeAreaInsets_;
    }

private:
    Rect globalFrame_;
    EdgeInsets safeAreaInsets_;
    // Nearest first.
    std::vector<std::pair<Any, Point>> namedOrigins_;
};

} // namespace platform::ui::declarative
