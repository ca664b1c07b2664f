/*
 * Edits text held in a storage and measures it on request. The view owns the storage, while the
 * layout manager refers to it weakly and is told the container's width. Typing, composition and
 * deletion pick a byte range, ask shouldChangeText, replace the text, move the caret and end with
 * didChangeText; paste goes through typing, and the whole-text setters skip both hooks. Edits do
 * not lay out the text: the used bounds change only when ensureLayout is called.
 */
#include "Platform/UI/Text/TextView.h"

#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Declarative/Views/Leaves.h"
#include "Platform/UI/Pasteboard/Pasteboard.h"

#include <algorithm>

namespace platform::ui {

TextRange TextLayoutManager::documentRange() const {
    auto storage = storage_.lock();
    return {0, storage ? storage->length() : 0};
}

void TextLayoutManager::ensureLayout(TextRange range) {
    (void)range;
    // A storage that is gone measures as empty text, and without a measurer the bounds are an
    // empty rectangle. The count rises in either case.
    auto storage = storage_.lock();
    usage_ = measurer_
                 ? measurer_(storage ? storage->attributedString() : AttributedString(), containerWidth_)
                 : Rect();
    ++layoutCount_;
}

TextLayoutManager::Measurer TextView::defaultMeasurer() {
    return
        [measurer = declarative::TextMeasurerKey::defaultValue()](const AttributedString& text, Float width) {
            // A container width of zero or less is passed on as no width limit.
            const Size size = measurer->measure(
                text.characters(), width > 0 ? std::optional<Float>(width) : std::nullopt, std::nullopt);
            return Rect{{}, size};
        };
}

TextView::TextView(Rect frame, TextLayoutManager::Measurer measurer)
    : TextView(frame,
               std::make_shared<TextContainer>(std::make_shared<TextLayoutManager>(std::move(measurer)))) {}

TextView::TextView(Rect frame, std::shared_ptr<TextContainer> container)
    : View(frame), textContainer_(std::move(container)) {
    // Without a container no storage is made, which is why the editing methods check textStorage_
    // first. The layout manager does not keep the storage alive; the view's pointer does.
    if (textContainer_) {
        textStorage_ = std::make_shared<TextStorage>();
        textContainer_->size = frame.size;
        if (const auto& layoutManager = textContainer_->textLayoutManager()) {
            layoutManager->setTextStorage(textStorage_);
            layoutManager->setContainerWidth(frame.size.width);
        }
    }
}

std::string TextView::string() const {
    return textStorage_ ? textStorage_->attributedString().characters() : std::string();
}

void TextView::setString(std::string text) {
    preconditionMainThread();
    if (!textStorage_) {
        return;
    }
    textStorage_->setAttributedString(AttributedString(std::move(text)));
    // The old ranges refer to text that is gone, so the mark is dropped and the caret goes to the
    // end.
    markedRange_.reset();
    selectedRange_ = {textStorage_->length(), 0};
}

AttributedString TextView::attributedText() const {
    return textStorage_ ? textStorage_->attributedString() : AttributedString();
}

void TextView::setAttributedText(AttributedString text) {
    preconditionMainThread();
    if (!textStorage_) {
        return;
    }
    textStorage_->setAttributedString(std::move(text));
    markedRange_.reset();
    selectedRange_ = {textStorage_->length(), 0};
}

void TextView::resizeSubviewsWithOldSize(Size oldSize) {
    View::resizeSubviewsWithOldSize(oldSize);
    if (!textContainer_) {
        return;
    }
    textContainer_->size = frame().size;
    // Only the width is handed on; the used bounds stay those of the last layout until
    // ensureLayout runs again.
    if (const auto& layoutManager = textContainer_->textLayoutManager()) {
        layoutManager->setContainerWidth(frame().size.width);
    }
}

void TextView::setSelectedRange(TextRange range) {
    selectedRange_ = clamped(range);
}

TextRange TextView::clamped(TextRange range) const {
    const std::size_t length = textStorage_ ? textStorage_->length() : 0;
    // The length is cut to what remains after the location, which avoids a sum that could
    // overflow. In a text of 5 bytes, {3, 10} becomes {3, 2} and {9, 1} becomes {5, 0}.
    const std::size_t location = std::min(range.location, length);
    return {location, std::min(range.length, length - location)};
}

// Needs a storage and a range already clamped and agreed to by shouldChangeText. The caret lands
// after the new text, counted in bytes; the marked range and didChangeText are left to the caller.
void TextView::replace(TextRange range, const std::string& text) {
    textStorage_->replaceCharacters(range, AttributedString(text));
    selectedRange_ = {range.location + text.size(), 0};
}

void TextView::insertText(const std::string& text, TextRange replacementRange) {
    preconditionMainThread();
    if (!textStorage_) {
        return;
    }
    // Marked text takes precedence over the range passed in, so the final text replaces the
    // composition. A veto returns before the mark is cleared and leaves the composition as it was.
    const TextRange range = clamped(markedRange_.value_or(replacementRange));
    if (!shouldChangeText({range}, std::vector<std::string>{text})) {
        return;
    }
    markedRange_.reset();
    replace(range, text);
    didChangeText();
}

void TextView::setMarkedText(const std::string& text, TextRange selectedRange, TextRange replacementRange) {
    preconditionMainThread();
    if (!textStorage_) {
        return;
    }
    const TextRange range =
        clamped(markedRange_ && replacementRange.length == 0 ? *markedRange_ : replacementRange);
    if (!shouldChangeText({range}, std::vector<std::string>{text})) {
        return;
    }
    replace(range, text);
    // Empty text ends the composition, since nothing is left to mark.
    markedRange_ =
        text.empty() ? std::nullopt : std::optional<TextRange>(TextRange{range.location, text.size()});
    // The given selection counts from the start of the marked text: "ka" placed at 4 with {2, 0}
    // puts the caret at 6. This must follow replace, which sets the selection itself.
    selectedRange_ = clamped({range.location + selectedRange.location, selectedRange.length});
    didChangeText();
}

void TextView::unmarkText() {
    preconditionMainThread();
    markedRange_.reset();
}

void TextView::doCommand(const std::string& selector) {
    preconditionMainThread();
    if (selector == "insertNewline:") {
        insertText("\n", selectedRange_);
    } else if (selector == "deleteBackward:" && textStorage_) {
        TextRange range = selectedRange_;
        if (range.length == 0) {
            if (range.location == 0) {
                return;
            }
            // Back over one whole UTF-8 sequence.
            const std::string& characters = textStorage_->attributedString().characters();
            std::size_t start = range.location - 1;
            // Continuation bytes have the form 10xxxxxx. In "aé", 3 bytes long, a caret at 3 goes
            // back over byte 2 to byte 1, and the range becomes {1, 2}.
            while (start > 0 && (static_cast<unsigned char>(characters[start]) & 0xC0) == 0x80) {
                --start;
            }
            range = {start, range.location - start};
        }
        if (!shouldChangeText({range}, std::vector<std::string>{""})) {
            return;
        }
        replace(range, "");
        didChangeText();
    }
}

bool TextView::shouldChangeText(const std::vector<TextRange>& ranges,
                                const std::optional<std::vector<std::string>>& strings) {
    (void)ranges, (void)strings;
    // By default isEditable alone decides; an override can judge by range or text.
    return isEditable;
}

void TextView::paste(const std::shared_ptr<NSObject>& sender) {
    (void)sender;
    auto objects = Pasteboard::general()->readObjectsForClasses({PasteboardClass::string}, std::nullopt);
    if (!objects) {
        return;
    }
    for (const auto& object : *objects) {
        // Each insertion moves the selection past its text, so several strings end up one after
        // another in order.
        insertText(std::get<std::string>(object), selectedRange_);
    }
}

std::vector<UTType> TextView::acceptableDragTypes() const {
    return {UTType::plainText(), UTType::url(), UTType::fileURL()};
}

} // namespace platform::ui
