#pragma once

#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Graphics/Appearance.h"
#include "Platform/UI/Views/View.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

namespace vtr {

/// Light or dark, as the kits classify an appearance.
enum class UserInterfaceStyle { light, dark };

/// The appearance drawing happens under now.
platform::ui::Appearance platformAgnosticCurrent();

/// Dark when the appearance's best match of [dark aqua, aqua] is dark aqua; light otherwise, also
/// when neither matches.
UserInterfaceStyle userInterfaceStyle(const platform::ui::Appearance& appearance);

/// The object the kits observe for appearance changes: the view's effective appearance.
platform::ui::Appearance traitCollection(const platform::ui::View& view);

/// `length` rounded by `rule` to the device-pixel grid of the screen the view's window is on (a
/// scale of 1 without a window or screen). A non-finite length stays as it is.
platform::ui::Float roundToNextPixel(const platform::ui::View& view, platform::ui::Float length,
                                     platform::ui::RoundingRule rule);

/// Options of view animations, an option set over one integer. The kits define no members.
struct AnimationOptions {
    std::int64_t rawValue = 0;

    constexpr AnimationOptions() = default;
    constexpr explicit AnimationOptions(std::int64_t raw) : rawValue(raw) {}
    /// The OR of the elements (empty: 0).
    constexpr AnimationOptions(std::initializer_list<AnimationOptions> elements) {
        for (auto e : elements) {
            rawValue |= e.rawValue;
        }
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(AnimationOptions member) const {
        return (rawValue & member.rawValue) == member.rawValue;
    }
    constexpr AnimationOptions unionWith(AnimationOptions other) const {
        return AnimationOptions(rawValue | other.rawValue);
    }
    constexpr AnimationOptions intersection(AnimationOptions other) const {
        return AnimationOptions(rawValue & other.rawValue);
    }
    constexpr AnimationOptions symmetricDifference(AnimationOptions other) const {
        return AnimationOptions(rawValue ^ other.rawValue);
    }
    constexpr bool isSubsetOf(AnimationOptions other) const { return other.contains(*this); }
    constexpr bool isSupersetOf(AnimationOptions other) const { return contains(other); }
    constexpr bool isDisjointWith(AnimationOptions other) const { return (rawValue & other.rawValue) == 0; }

    /// Adds `member`; returns whether it was absent, and the member as now in the set.
    constexpr std::pair<bool, AnimationOptions> insert(AnimationOptions member) {
        const bool inserted = !contains(member);
        rawValue |= member.rawValue;
        return {inserted, member};
    }
    /// Removes `member`; returns the part of it that was present, or none.
    constexpr std::optional<AnimationOptions> remove(AnimationOptions member) {
        const AnimationOptions present = intersection(member);
        rawValue &= ~member.rawValue;
        return present.isEmpty() ? std::nullopt : std::optional(present);
    }
    /// Inserts `member`; returns the part of it that was present before, or none.
    constexpr std::optional<AnimationOptions> update(AnimationOptions member) {
        const AnimationOptions present = intersection(member);
        rawValue |= member.rawValue;
        return present.isEmpty() ? std::nullopt : std::optional(present);
    }

    friend constexpr bool operator==(AnimationOptions, AnimationOptions) = default;
};

} // namespace vtr
