#pragma once

#include "BuildInfo/BuildInfo.h"

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Graphics/Color.h"

#include <functional>
#include <optional>
#include <string>

namespace vtr {

using platform::ui::Float;
using platform::ui::declarative::AnyView;

/// The parts of a label that a style arranges.
struct LabelStyleConfiguration {
    AnyView title;
    AnyView icon;
};

/// Title at the leading side in the primary colour, icon pushed to the trailing side in the
/// secondary colour, at least `spacing` apart.
struct TrailingIconLabelStyle {
    platform::ui::VerticalAlignment alignment = platform::ui::VerticalAlignment::center();
    Float spacing = 8;
    AnyView makeBody(const LabelStyleConfiguration& configuration) const;
};

/// Title and icon `spacing` apart, the title on `titleEdge`.
struct CustomizableTitleAndIconLabelStyle {
    enum class TitleEdge { leading, trailing };
    Float spacing = 8;
    platform::ui::VerticalAlignment alignment = platform::ui::VerticalAlignment::center();
    TitleEdge titleEdge = TitleEdge::leading;
    AnyView makeBody(const LabelStyleConfiguration& configuration) const;
};

/// Icon, then title, `spacing` apart.
struct CustomizableIconAndTitleLabelStyle {
    Float spacing = 8;
    platform::ui::VerticalAlignment alignment = platform::ui::VerticalAlignment::center();
    AnyView makeBody(const LabelStyleConfiguration& configuration) const;
};

/// A full-width row: `content`, then `trailingIcon` at the trailing edge. The whole rectangle takes
/// hits, the blank space between the two included.
AnyView DisclosureListRow(AnyView content, AnyView trailingIcon);

/// Draws a progress indicator in `accentColor`. For snapshots the colour is the tint; otherwise it is
/// an overlay drawn source-atop in a compositing group, so that the indicator's own pixels take the
/// colour whatever colours the platform style gives them.
struct ProgressViewAccentColorModifier {
    platform::ui::Color accentColor;
    bool isRunningForSnapshots = BuildInfo::isRunningForSnapshots;
    AnyView body(AnyView content) const;
};

/// `progressView` in `accentColor` (unchanged when none) at `controlSize`.
struct VTRProgressView {
    AnyView progressView;
    std::optional<platform::ui::Color> accentColor;
    std::string controlSize = "regular";
    bool isRunningForSnapshots = BuildInfo::isRunningForSnapshots;
    AnyView body() const;
};

/// A description of a glass material; nothing applies it on this platform.
struct GlassIfAvailable {
    enum class Kind { regular, clear, identity };
    Kind kind = Kind::regular;
    std::optional<platform::ui::Color> tint;
    bool isInteractive = false;
    friend bool operator==(const GlassIfAvailable&, const GlassIfAvailable&) = default;
};

} // namespace vtr
