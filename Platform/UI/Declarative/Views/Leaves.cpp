/*
 * Implements the leaf views, which draw or measure something themselves instead of arranging other
 * views, together with the text measurer and the functions that build them. The sizing and
 * recording methods get only the node, not the evaluation context, so update() first copies the
 * environment values they need into the node's Storage. Sizing then answers a proposal in which
 * either length may be absent, and record() writes the traits that describe the view. Button and
 * GeometryReader also have content, which they add in update().
 */
#include "Platform/UI/Declarative/Views/Leaves.h"

#include "Platform/UI/Declarative/Core/EnvironmentKeys.h"
#include "Platform/UI/Declarative/Core/Node.h"
#include "Platform/UI/Declarative/Core/ViewGraph.h"
#include "Platform/UI/Declarative/Modifiers/ModifierKind.h"
#include "Platform/UI/Declarative/Views/Stacks.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <sstream>

namespace platform::ui::declarative {
namespace {

// The length taken on an axis for which nothing is proposed, by views that otherwise fill what
// they are offered.
constexpr Float unspecifiedLength = 10;

Float orDefault(std::optional<Float> value) {
    return value ? *value : unspecifiedLength;
}

std::string printed(Float value) {
    std::ostringstream out;
    // Default stream formatting keeps six significant digits and drops trailing zeros: 1 prints as
    // "1" and 0.5 as "0.5".
    out << value;
    return out.str();
}

// The extended grapheme clusters of `text`, as byte ranges.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> result;
    UErrorCode status = U_ZERO_ERROR;
    // ICU calls do nothing once the status holds a failure, so the status is checked only after
    // both opens. Over UTF-8 text the iterator's positions are byte offsets, which is what
    // substr() below needs.
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) {
        ubrk_setUText(it, ut, &status);
    }
    if (U_FAILURE(status)) {
        // Without a break iterator each byte counts as one character, so a two-byte letter counts
        // as two.
        for (char c : text) {
            result.emplace_back(1, c);
        }
    } else {
        // Each pair of neighbouring boundaries encloses one character. For "né" the boundaries 0,
        // 1 and 3 give "n" and the two-byte "é".
        for (int32_t start = ubrk_first(it), end = ubrk_next(it); end != UBRK_DONE;
             start = end, end = ubrk_next(it)) {
            result.push_back(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        }
    }
    // Both close functions accept null, so this also holds after a failed open.
    ubrk_close(it);
    utext_close(ut);
    return result;
}

} // namespace

// Breaks the text greedily into lines, counting every character as one advance wide, and returns
// the longest line's width and the height of all lines. With an advance of 10, a line height of 20
// and a width of 55, "ab cdef" becomes lines of 2 and 4 characters and measures 40 by 40.
Size TextMeasurer::measure(const std::string& text, std::optional<Float> width,
                           std::optional<int> lineLimit) const {
    // Empty text takes no space at all, not even one line's height. The code below relies on there
    // being at least one character.
    if (text.empty()) {
        return {};
    }
    // Line lengths in characters, broken at line feeds, then at spaces to fit `width`.
    const auto chars = characters(text);
    // A width of 55 with an advance of 10 allows 5 characters. The minimum of 1 makes sure the
    // loop advances even in a width narrower than one character; without a width the largest
    // size_t means that no line is ever too long.
    const std::size_t perLine = width ? std::max<std::size_t>(1, static_cast<std::size_t>(*width / advance_))
                                      : static_cast<std::size_t>(-1);
    std::vector<std::size_t> lines;
    std::size_t line = 0;
    std::size_t trailingSpaces = 0; // spaces at the end of a line take no width
    std::size_t i = 0;
    auto endLine = [&] {
        lines.push_back(line - trailingSpaces);
        line = 0, trailingSpaces = 0;
    };
    while (i < chars.size()) {
        if (chars[i] == "\n") {
            endLine();
            ++i;
            continue;
        }
        std::size_t word = 0;
        // Finds the length of the word that starts here; it is zero at a space, which is then
        // handled as a chunk of its own.
        while (i + word < chars.size() && chars[i + word] != " " && chars[i + word] != "\n") {
            ++word;
        }
        const std::size_t chunk = word == 0 ? 1 : word; // a space on its own
        const std::size_t needed = line == 0 ? chunk : line + chunk;
        if (needed <= perLine) {
            line = needed;
            // Spaces count toward the fit of what follows them but are taken off if the line ends
            // there, so their number is tracked until the next word resets it.
            trailingSpaces = word == 0 ? trailingSpaces + 1 : 0;
            i += chunk;
        } else if (line > 0) {
            if (word == 0) {
                ++i; // the line breaks at this space, which starts no line
            }
            // A word that does not fit is not consumed: the next round tries it again on the new,
            // empty line.
            endLine();
        } else {
            line = perLine; // a word longer than a line breaks between characters
            // Only words get here, since a single space fits on an empty line. With 3 characters
            // per line, "abcdefgh" gives lines of 3, 3 and 2.
            i += perLine;
            endLine();
        }
    }
    // Closes the line still open. A final line feed also starts an empty line, so "a" followed by
    // a line feed measures two lines high.
    if (line > 0 || lines.empty() || chars.back() == "\n") {
        endLine();
    }
    // Cut before the longest line is sought, so that dropped lines do not widen the result. A
    // limit of zero or less is ignored.
    if (lineLimit && *lineLimit > 0 && lines.size() > static_cast<std::size_t>(*lineLimit)) {
        lines.resize(static_cast<std::size_t>(*lineLimit));
    }
    const std::size_t longest = *std::max_element(lines.begin(), lines.end());
    Float w = static_cast<Float>(longest) * advance_;
    if (width) {
        // Matters when the width is narrower than one character: with a width of 4 and an advance
        // of 10, the one character kept per line would otherwise measure 10.
        w = std::min(w, *width);
    }
    return {w, static_cast<Float>(lines.size()) * lineHeight_};
}

namespace {

class ColorView final : public ViewKind<ColorView> {
public:
    explicit ColorView(ui::Color color) : color(std::move(color)) {}
    ui::Color color;

    std::string kindName() const override { return "Color"; }
    HitTesting hitTesting(Node&) const override {
        auto alpha = color.alpha();
        // A fully transparent color takes no hits itself. A color whose alpha is unknown counts as
        // visible.
        return alpha && *alpha <= 0 ? HitTesting::children : HitTesting::self;
    }
    Size sizeThatFits(Node&, ProposedViewSize p) const override {
        return {orDefault(p.width), orDefault(p.height)};
    }
    void placeChildren(Node&, Rect, ProposedViewSize) const override {}
    void record(Node&, RenderTraits& traits) const override {
        // Joins the name and the components with commas: a color without a name and with
        // components 1, 0.5 and 0 is recorded as "1,0.5,0".
        std::string text = color.name();
        if (auto components = color.components()) {
            for (Float c : *components) {
                text += (text.empty() ? "" : ",") + printed(c);
            }
        }
        traits.set("color", text);
    }
    friend bool operator==(const ColorView& a, const ColorView& b) { return a.color == b.color; }
};

class SpacerView final : public ViewKind<SpacerView> {
public:
    // A negative minimum is treated as zero, so no size below can become negative.
    explicit SpacerView(Float minLength) : minLength(std::max<Float>(minLength, 0)) {}
    Float minLength;

    struct Storage {
        // The axis of the enclosing stack as of the last update; with none, the spacer grows both
        // ways.
        std::optional<Axis> axis;
    };
    std::string kindName() const override { return "Spacer"; }
    void update(ViewContext& context) const override {
        context.node().storage<Storage>().axis = context.environment<StackAxisKey>();
    }
    Size sizeThatFits(Node& node, ProposedViewSize p) const override {
        const auto axis = node.storage<Storage>().axis;
        auto grow = [&](std::optional<Float> offered) {
            // Takes what is offered but never less than the minimum. With a minimum of 8, an offer
            // of 50 gives 50, while an offer of 3 or none gives 8.
            return std::max(minLength, offered.value_or(minLength));
        };
        if (!axis) {
            return {grow(p.width), grow(p.height)};
        }
        // Zero across the stack's axis, so that a spacer never makes the stack thicker.
        return *axis == Axis::horizontal ? Size{grow(p.width), 0} : Size{0, grow(p.height)};
    }
    void placeChildren(Node&, Rect, ProposedViewSize) const override {}
    // Asks for no spacing of its own, so the gap is the spacer's length alone.
    ViewSpacing spacing(Node&) const override { return ViewSpacing::zero(); }
    friend bool operator==(const SpacerView& a, const SpacerView& b) { return a.minLength == b.minLength; }
};

class TextView final : public ViewKind<TextView> {
public:
    explicit TextView(std::string text) : text(std::move(text)) {}
    std::string text;

    struct Storage {
        // Set by update() and used unchecked in sizeThatFits(), so a node must be evaluated before
        // it is measured.
        std::shared_ptr<const TextMeasurer> measurer;
        std::optional<int> lineLimit;
    };
    std::string kindName() const override { return "Text"; }
    HitTesting hitTesting(Node&) const override { return HitTesting::self; }
    void update(ViewContext& context) const override {
        auto& s = context.node().storage<Storage>();
        s.measurer = context.environment<TextMeasurerKey>();
        s.lineLimit = context.environment<LineLimitKey>();
    }
    Size sizeThatFits(Node& node, ProposedViewSize p) const override {
        const auto& s = node.storage<Storage>();
        // The proposed height plays no part: text may come out taller than offered, and only the
        // line limit bounds it.
        return s.measurer->measure(text, p.width, s.lineLimit);
    }
    void placeChildren(Node&, Rect, ProposedViewSize) const override {}
    void record(Node& node, RenderTraits& traits) const override {
        traits.set("text", "\"" + text + "\"");
        // The limit comes from the environment and not from the text, so it is recorded only where
        // one applies.
        if (const auto& limit = node.storage<Storage>().lineLimit) {
            traits.set("lineLimit", std::to_string(*limit));
        }
    }
    friend bool operator==(const TextView& a, const TextView& b) { return a.text == b.text; }
};

class ImageView final : public ViewKind<ImageView> {
public:
    ImageView(std::optional<ui::Image> image, std::string name, bool resizable)
        : image(std::move(image)), name(std::move(name)), resizable(resizable) {}
    std::optional<ui::Image> image;
    std::string name;
    bool resizable;

    std::string kindName() const override { return "Image"; }
    HitTesting hitTesting(Node&) const override { return HitTesting::self; }
    Size sizeThatFits(Node&, ProposedViewSize p) const override {
        // An image given only by name has no pixels to measure and counts as 16 by 16.
        const Size natural = image ? image->size() : Size{16, 16};
        if (!resizable) {
            return natural;
        }
        // Each axis follows its own proposal and the proportions are not kept: a 40 by 20 image
        // offered only a width of 100 becomes 100 by 20.
        return {p.width.value_or(natural.width), p.height.value_or(natural.height)};
    }
    void placeChildren(Node&, Rect, ProposedViewSize) const override {}
    void record(Node&, RenderTraits& traits) const override {
        if (image) {
            traits.set("pixels",
                       std::to_string(image->pixelWidth()) + "x" + std::to_string(image->pixelHeight()));
        } else {
            traits.set("systemName", name);
        }
        if (resizable) {
            traits.set("resizable", "true");
        }
    }
    friend bool operator==(const ImageView& a, const ImageView& b) {
        return a.image == b.image && a.name == b.name && a.resizable == b.resizable;
    }
};

class ButtonView final : public ViewKind<ButtonView> {
public:
    ButtonView(AnyView label, std::function<void()> action)
        : label(std::move(label)), action(std::move(action)) {}
    AnyView label;
    std::function<void()> action;

    struct Storage {
        // Read from the environment at evaluation, because performPrimaryAction() and record() see
        // only the node.
        bool enabled = true;
    };
    std::string kindName() const override { return "Button"; }
    HitTesting hitTesting(Node&) const override { return HitTesting::self; }
    bool isClickable() const override { return true; }
    void update(ViewContext& context) const override {
        context.node().storage<Storage>().enabled = context.environment<IsEnabledKey>();
        context.addContent(label);
    }
    bool performPrimaryAction(Node& node) const override {
        // A disabled button, or one with an empty action, runs nothing, yet the result is true
        // just as after a press that ran the action.
        if (node.storage<Storage>().enabled && action) {
            action();
        }
        return true;
    }
    void record(Node& node, RenderTraits& traits) const override {
        if (!node.storage<Storage>().enabled) {
            traits.set("enabled", "false");
        }
    }
};

class ProgressViewView final : public ViewKind<ProgressViewView> {
public:
    ProgressViewView(std::optional<double> fraction, std::string label)
        : fraction(fraction ? std::optional(std::clamp(*fraction, 0.0, 1.0)) : std::nullopt),
          label(std::move(label)) {}
    std::optional<double> fraction;
    std::string label;

    struct Storage {
        std::string controlSize;
    };
    std::string kindName() const override { return "ProgressView"; }
    HitTesting hitTesting(Node&) const override { return HitTesting::self; }
    void update(ViewContext& context) const override {
        context.node().storage<Storage>().controlSize = context.environment<ControlSizeKey>();
    }
    Size sizeThatFits(Node& node, ProposedViewSize p) const override {
        // Known progress is a bar 6 high that takes the offered width, or 160 without an offer.
        // Indeterminate progress is a square that ignores the proposal.
        if (fraction) {
            return {p.width.value_or(160), 6};
        }
        const std::string& size = node.storage<Storage>().controlSize;
        // Any other name, including an empty one, gets the middle size of 20.
        const Float side = size == "mini" ? 12 : size == "small" ? 16 : size == "large" ? 32 : 20;
        return {side, side};
    }
    void placeChildren(Node&, Rect, ProposedViewSize) const override {}
    void record(Node& node, RenderTraits& traits) const override {
        traits.set("value", fraction ? printed(*fraction) : "indeterminate");
        if (!label.empty()) {
            traits.set("label", "\"" + label + "\"");
        }
        traits.set("controlSize", node.storage<Storage>().controlSize);
    }
    friend bool operator==(const ProgressViewView& a, const ProgressViewView& b) {
        return a.fraction == b.fraction && a.label == b.label;
    }
};

// Builds its content from its own geometry, which is known only after layout. The content is
// therefore built with the geometry at hand, and an observer asks for another evaluation when
// layout ends with a different one.
class GeometryReaderView final : public ViewKind<GeometryReaderView> {
public:
    explicit GeometryReaderView(std::function<AnyView(const GeometryProxy&)> content)
        : content(std::move(content)) {}
    std::function<AnyView(const GeometryProxy&)> content;

    struct Storage {
        bool observing = false;
        // The geometry the current content was built from.
        GeometryProxy seen;
    };
    std::string kindName() const override { return "GeometryReader"; }
    void update(ViewContext& context) const override {
        Node& node = context.node();
        auto& s = node.storage<Storage>();
        if (!s.observing) {
            s.observing = true;
            node.graph().addObserver(ViewGraph::Stage::geometry, node, [](Node& n) {
                // Once layout yields the geometry already used, no further evaluation is
                // requested, which is what lets the cycle settle.
                if (!(n.storage<Storage>().seen == n.geometry())) {
                    n.setNeedsEvaluation();
                }
            });
        }
        // Stored before the content is built and passed on from there, so that the observer
        // compares with exactly what the closure saw. At the first evaluation it is whatever the
        // node holds before this content has been laid out.
        s.seen = node.geometry();
        context.addContent(content(s.seen));
    }
    Size sizeThatFits(Node&, ProposedViewSize p) const override {
        return {orDefault(p.width), orDefault(p.height)};
    }
    void placeChildren(Node& node, Rect frame, ProposedViewSize) const override {
        auto subviews = node.subviews();
        ZStackLayout::Cache cache;
        // All content views share the top leading corner, and each is offered the whole frame
        // instead of the original proposal.
        ZStackLayout{Alignment::topLeading()}.placeSubviews(
            frame, ProposedViewSize{frame.width(), frame.height()}, subviews, cache);
    }
};

} // namespace

AnyView Color(ui::Color color) {
    return makeView<ColorView>(std::move(color));
}
AnyView Spacer(Float minLength) {
    return makeView<SpacerView>(minLength);
}
AnyView Text(std::string text) {
    return makeView<TextView>(std::move(text));
}
AnyView Image(ui::Image image, bool resizable) {
    // The name stays empty because the image itself is given; the overload below does the reverse.
    return makeView<ImageView>(std::move(image), "", resizable);
}
AnyView Image(std::string systemName, bool resizable) {
    return makeView<ImageView>(std::nullopt, std::move(systemName), resizable);
}
AnyView Button(AnyView label, std::function<void()> action) {
    return makeView<ButtonView>(std::move(label), std::move(action));
}
AnyView Button(std::string title, std::function<void()> action) {
    return Button(Text(std::move(title)), std::move(action));
}
AnyView ProgressView(std::optional<double> fraction, std::string label) {
    return makeView<ProgressViewView>(fraction, std::move(label));
}
AnyView ContentUnavailableView(std::string title, std::string systemImage, std::string description) {
    std::vector<AnyView> column{Image(std::move(systemImage)), Text(std::move(title))};
    // An empty description adds no text, so the column does not get a third child that would only
    // bring spacing.
    if (!description.empty()) {
        column.push_back(Text(std::move(description)));
    }
    return VStack(std::move(column))
        .frame(AnyView::FrameBounds{.maxWidth = INFINITY, .maxHeight = INFINITY})
        .trait("kind", std::string("ContentUnavailableView"));
}
AnyView GeometryReader(std::function<AnyView(const GeometryProxy&)> content) {
    return makeView<GeometryReaderView>(std::move(content));
}

} // namespace platform::ui::declarative
