#pragma once

#include "Platform/Foundation/AttributedString.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/UI/Views/View.h"
#include "Platform/UniformTypeIdentifiers/UTType.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

/// A range of text in UTF-8 bytes.
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;

    std::size_t end() const { return location + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

/// The text a text view edits: an attributed string held by reference, so that the view, its
/// layout and its owner see one text.
class TextStorage {
public:
    const AttributedString& attributedString() const { return text_; }
    void setAttributedString(AttributedString text) { text_ = std::move(text); }
    void replaceCharacters(TextRange range, const AttributedString& replacement) {
        text_.replaceCharacters(range.location, range.length, replacement);
    }
    std::size_t length() const { return text_.characters().size(); }

private:
    AttributedString text_;
};

/// Lays out a text storage's text in a container. The bounds the laid-out text uses come from a
/// measurer (text and container width to the used rectangle), so that a layout is the same in any
/// process; `ensureLayout` lays out the text as it is now.
class TextLayoutManager {
public:
    using Measurer = std::function<Rect(const AttributedString& text, Float containerWidth)>;

    explicit TextLayoutManager(Measurer measurer) : measurer_(std::move(measurer)) {}

    /// The whole text of the storage it lays out; empty without one.
    TextRange documentRange() const;
    /// Lays out the text in `range` (the whole document: only whole layouts are kept).
    void ensureLayout(TextRange range);
    /// The rectangle the text laid out by the last `ensureLayout` uses in the container.
    Rect usageBoundsForTextContainer() const { return usage_; }
    std::size_t layoutCount() const { return layoutCount_; }

    /// Set by the text view that shows the storage.
    void setTextStorage(const std::shared_ptr<TextStorage>& storage) { storage_ = storage; }
    void setContainerWidth(Float width) { containerWidth_ = width; }

private:
    Measurer measurer_;
    std::weak_ptr<TextStorage> storage_;
    Float containerWidth_ = 0;
    Rect usage_;
    std::size_t layoutCount_ = 0;
};

/// The region a text view lays its text out in, with or without a layout manager.
class TextContainer {
public:
    explicit TextContainer(std::shared_ptr<TextLayoutManager> layoutManager = nullptr)
        : textLayoutManager_(std::move(layoutManager)) {}

    const std::shared_ptr<TextLayoutManager>& textLayoutManager() const { return textLayoutManager_; }
    Size size;

private:
    std::shared_ptr<TextLayoutManager> textLayoutManager_;
};

/// An editable text view: a text storage shown in a container, a selection, marked text of an input
/// method, named editing commands and the paste command. Edits go through `shouldChangeText` and end
/// with `didChangeText`. Made with make_shared; main thread only.
class TextView : public View {
public:
    /// A view with a storage and a container whose layout manager measures with `measurer` (by
    /// default the declarative tree's text measurer, wrapping at the container's width).
    explicit TextView(Rect frame = {}, TextLayoutManager::Measurer measurer = defaultMeasurer());
    /// A view over `container`; without one it has no text storage either.
    TextView(Rect frame, std::shared_ptr<TextContainer> container);

    /// Lays text out as the declarative tree's texts are.
    static TextLayoutManager::Measurer defaultMeasurer();

    const std::shared_ptr<TextStorage>& textStorage() const { return textStorage_; }

    /// The text with its attributes: the storage's, or an empty one without a storage.
    virtual AttributedString attributedText() const;
    /// Replaces the storage's text; does nothing without a storage.
    virtual void setAttributedText(AttributedString text);
    /// The plain text.
    virtual std::optional<std::string> text() const { return string(); }
    /// Sets the plain text; none empties it.
    virtual void setText(const std::optional<std::string>& text) { TextView::setString(text.value_or("")); }
    const std::shared_ptr<TextContainer>& textContainer() const { return textContainer_; }

    /// The plain text; empty without a storage.
    virtual std::string string() const;
    /// Replaces the whole text (plain, no attributes); the selection moves to the end.
    virtual void setString(std::string text);

    TextRange selectedRange() const { return selectedRange_; }
    void setSelectedRange(TextRange range);

    /// Replaces `replacementRange` (clamped to the text) with `text` when `shouldChangeText` agrees;
    /// the caret then follows the inserted text and any marked text is committed.
    virtual void insertText(const std::string& text, TextRange replacementRange);
    /// Marks `text` as an input method's composition in place of `replacementRange` (the marked text
    /// when empty and some is marked, else the selection).
    virtual void setMarkedText(const std::string& text, TextRange selectedRange, TextRange replacementRange);
    /// Commits the marked text.
    virtual void unmarkText();
    bool hasMarkedText() const { return markedRange_.has_value(); }
    std::optional<TextRange> markedRange() const { return markedRange_; }

    /// Runs the editing command named by `selector` ("insertNewline:", "deleteBackward:", ...);
    /// unknown commands do nothing.
    virtual void doCommand(const std::string& selector);
    /// Asked before every edit; false vetoes it. `strings` holds the replacements when known.
    virtual bool shouldChangeText(const std::vector<TextRange>& ranges,
                                  const std::optional<std::vector<std::string>>& strings);
    /// Called after every edit.
    virtual void didChangeText() {}

    /// The paste command: inserts the general pasteboard's plain text at the selection.
    virtual void paste(const std::shared_ptr<NSObject>& sender);
    /// The types that can be dragged into the view.
    virtual std::vector<UTType> acceptableDragTypes() const;

    virtual bool isAutomaticSpellingCorrectionEnabled() const { return spellingCorrection_; }
    virtual void setAutomaticSpellingCorrectionEnabled(bool enabled) { spellingCorrection_ = enabled; }
    virtual bool isAutomaticTextReplacementEnabled() const { return textReplacement_; }
    virtual void setAutomaticTextReplacementEnabled(bool enabled) { textReplacement_ = enabled; }

    bool importsGraphics = false;
    bool isEditable = true;
    bool isHorizontallyResizable = true;
    bool isVerticallyResizable = true;

    virtual Size textContainerInset() const { return textContainerInset_; }
    virtual void setTextContainerInset(Size inset) { textContainerInset_ = inset; }

    /// Keeps the container as wide as the view.
    void resizeSubviewsWithOldSize(Size oldSize) override;

private:
    void replace(TextRange range, const std::string& text);
    TextRange clamped(TextRange range) const;

    std::shared_ptr<TextContainer> textContainer_;
    std::shared_ptr<TextStorage> textStorage_;
    TextRange selectedRange_;
    std::optional<TextRange> markedRange_;
    bool spellingCorrection_ = false;
    bool textReplacement_ = false;
    Size textContainerInset_;
};

} // namespace platform::ui
