/*
 * Builds label layouts, a list row and a tinted progress indicator out of stacks and view
 * modifiers. The list row reuses the trailing icon style, and the progress view hands its
 * colouring to the accent modifier.
 */
#include "ViewToolbelt/Controls/Controls.h"

#include "ViewToolbelt/Composition/Composition.h"

namespace vtr {

namespace ui = platform::ui::declarative;
using platform::Any;

namespace {

AnyView tinted(AnyView view, const char* color) {
    return view.foregroundColor(Any(std::string(color)));
}

} // namespace

AnyView TrailingIconLabelStyle::makeBody(const LabelStyleConfiguration& configuration) const {
    // The stack's own spacing is 0 so that the spacer alone sets the minimum gap. With 8 for both,
    // the gap would be at least 8 + 8 + 8 = 24.
    return ui::HStack({alignment, 0.0}, {tinted(configuration.title, "primary"), ui::Spacer(spacing),
                                         tinted(configuration.icon, "secondary")});
}

AnyView CustomizableTitleAndIconLabelStyle::makeBody(const LabelStyleConfiguration& configuration) const {
    // A trailing title means the icon comes first, so the pair is reversed rather than rebuilt,
    // which keeps each child's identity.
    return ui::HStack({alignment, spacing}, {Reversed(titleEdge == TitleEdge::trailing,
                                                      ui::Group({configuration.title, configuration.icon}))});
}

AnyView CustomizableIconAndTitleLabelStyle::makeBody(const LabelStyleConfiguration& configuration) const {
    return ui::HStack({alignment, spacing}, {configuration.icon, configuration.title});
}

AnyView DisclosureListRow(AnyView content, AnyView trailingIcon) {
    return TrailingIconLabelStyle{platform::ui::VerticalAlignment::center(), 4}
        .makeBody({std::move(content), std::move(trailingIcon)})
        .contentShape("rectangle");
}

AnyView ProgressViewAccentColorModifier::body(AnyView content) const {
    // Both alternatives are built before either is chosen, as they are plain function arguments.
    return ui::either(
        isRunningForSnapshots, content.tint(Any(accentColor)),
        content.overlay(ui::Color(accentColor).blendMode("sourceAtop")).trait("compositingGroup", true));
}

AnyView VTRProgressView::body() const {
    // The inner test is needed because this argument is evaluated even without a colour, when
    // reading the optional would be undefined. The empty view it gives is then not the one chosen.
    AnyView shown = ui::either(accentColor.has_value(),
                               accentColor ? progressView.modifier(ProgressViewAccentColorModifier{
                                                 *accentColor, isRunningForSnapshots})
                                           : AnyView(),
                               progressView);
    return shown.controlSize(controlSize);
}

} // namespace vtr
