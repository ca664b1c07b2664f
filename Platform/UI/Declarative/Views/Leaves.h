#pragma once

#include "Platform/UI/Declarative/Core/AnyView.h"
#include "Platform/UI/Declarative/Core/GeometryProxy.h"
#include "Platform/UI/Graphics/Color.h"
#include "Platform/UI/Graphics/Image.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui::declarative {

/// Measures text for layout. The default gives every character (extended grapheme cluster) the
/// same advance and every line the same height, breaks lines at spaces (a word longer than a line
/// is broken between characters) and at line feeds, and keeps at most the line limit.
class TextMeasurer {
public:
    TextMeasurer(Float advance = 7, Float lineHeight = 16) : advance_(advance), lineHeight_(lineHeight) {}
    virtual ~TextMeasurer() = default;

    /// The text's size within `width` (none: no wrapping) and at most `lineLimit` lines.
    virtual Size measure(const std::string& text, std::optional<Float> width,
                         std::optional<int> lineLimit) const;

private:
    Float advance_;
    Float lineHeight_;
};

/// The measurer texts use; compared by identity.
struct TextMeasurerKey {
    using Value = std::shared_ptr<const TextMeasurer>;
    static Value defaultValue() { return std::make_shared<const TextMeasurer>(); }
};

/// Fills what it is offered (10 points in an unspecified dimension); records its colour.
AnyView Color(ui::Color color);
/// Grows along the axis of the stack it is in (both ways outside one), to at least `minLength`.
AnyView Spacer(Float minLength = 0);
/// A text measured by the environment's measurer under the environment's line limit.
AnyView Text(std::string text);
/// A bitmap at its own size, or (resizable) at the size offered.
AnyView Image(ui::Image image, bool resizable = false);
/// A named symbol image: 16 × 16 unless resizable.
AnyView Image(std::string systemName, bool resizable = false);
/// Runs `action` when pressed (not inside a disabled subtree); shows `label`.
AnyView Button(AnyView label, std::function<void()> action);
AnyView Button(std::string title, std::function<void()> action);
/// A progress indicator: indeterminate without a value (a spinner of the control size's side:
/// 12 mini, 16 small, 20 regular, 32 large), else a bar as wide as offered (160 points unspecified)
/// and 6 high, with the fraction clamped to 0...1.
AnyView ProgressView(std::optional<double> fraction = std::nullopt, std::string label = {});
/// An empty state: a symbol, a title and a description in a column, filling what it is offered.
AnyView ContentUnavailableView(std::string title, std::string systemImage, std::string description = {});
/// Builds its content from its own geometry: it takes what it is offered (10 points unspecified),
/// places its content at its top-leading corner, and is evaluated again after a layout that
/// changes its geometry.
AnyView GeometryReader(std::function<AnyView(const GeometryProxy&)> content);

} // namespace platform::ui::declarative
