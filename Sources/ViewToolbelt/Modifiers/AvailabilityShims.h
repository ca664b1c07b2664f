#pragma once

#include "Platform/Foundation/OperatingSystemVersion.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <functional>
#include <optional>
#include <string>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// Whether a view or toolbar item shows; `automatic` leaves it to the system.
enum class Visibility { automatic, visible, hidden };

inline const char* visibilityName(Visibility visibility) {
    switch (visibility) {
    case Visibility::automatic:
        return "automatic";
    case Visibility::visible:
        return "visible";
    case Visibility::hidden:
        return "hidden";
    }
    return "automatic";
}

/// Toolbar content with its shared background shown or hidden, on systems from 26.0 on; earlier
/// ones show the content unchanged. The system's version is read at every evaluation.
struct SharedBackgroundVisibility {
    static constexpr platform::OperatingSystemVersion availableFrom{26, 0, 0};

    declarative::AnyView content;
    Visibility visibility = Visibility::automatic;

    declarative::AnyView body() const {
        return declarative::ViewBody(
            "SharedBackgroundVisibility",
            [content = content, visibility = visibility](declarative::ViewContext&) {
                if (!platform::ProcessInfo::isOperatingSystemAtLeast(availableFrom)) {
                    return content;
                }
                return content.trait("sharedBackgroundVisibility", std::string(visibilityName(visibility)));
            });
    }
};

/// Marks toolbar content as the source of a matched transition where the system offers one; no
/// system here does, so the content passes through and the identifiers are carried unread.
struct MatchedTransitionSource {
    declarative::AnyView content;
    platform::Any id;
    platform::Any namespaceID;

    declarative::AnyView body() const { return content; }
};

/// Makes a view the source of a matched transition where offered; passes it through here.
struct MatchedTransitionSourceIfAvailableModifier {
    std::optional<platform::Any> id;
    std::optional<platform::Any> namespaceID;
    /// The corner radius of the clip shape, when there is one.
    std::optional<platform::ui::Float> clipShape;

    declarative::AnyView body(declarative::AnyView content) const { return content; }
};

/// A zoom navigation transition where offered; passes the view through here.
struct ZoomNavigationTransitionIfAvailableModifier {
    std::optional<platform::Any> sourceID;
    std::optional<platform::Any> namespaceID;

    declarative::AnyView body(declarative::AnyView content) const { return content; }
};

/// The spacing between list sections, named for the systems that offer it; kept without an
/// operation that applies it here.
struct ListSectionSpacingIfAvailable {
    enum class Kind { custom, defaultSpacing, compact };
    Kind kind = Kind::defaultSpacing;
    /// In points, for `custom`.
    platform::ui::Float spacing = 0;
};

/// `transform(view)`, adding no view of its own: puts a choice inline in a modifier chain.
template <typename Transform>
auto applying(const declarative::AnyView& view, Transform&& transform) {
    return std::forward<Transform>(transform)(view);
}

} // namespace vtr
