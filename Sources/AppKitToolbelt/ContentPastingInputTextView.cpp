/*
 * Sorts what a paste holds by type and passes text and marked-text changes to the owner's
 * handlers. The paste command builds typed readers and hands them to a task; each reader calls
 * back into the view, where links join the plain strings on their way into the text, while images
 * and file URLs go to callbacks. The editing overrides run the base class first, so the handlers
 * see the state it leaves behind.
 */
#include "AppKitToolbelt/ContentPastingInputTextView.h"

namespace vtr {

using platform::Awaitable;
using platform::URL;
using platform::ui::Image;

namespace {

// A reader whose consumer runs `handle` on the view while the view still exists.
template <typename Object, typename Handle>
std::shared_ptr<PasteboardReader> readerFor(std::weak_ptr<ContentPastingInputTextView> view, Handle handle) {
    return std::make_shared<StandardPasteboardReader<Object>>(
        [view = std::move(view), handle = std::move(handle)](std::vector<Object> objects) -> Awaitable<void> {
            // The lock keeps the view alive until `handle` returns; if the view is already gone,
            // the objects are dropped.
            if (auto strong = view.lock()) {
                handle(*strong, objects);
            }
            co_return;
        });
}

} // namespace

std::vector<std::shared_ptr<PasteboardReader>> ContentPastingInputTextView::pasteboardReaders() {
    // shared_from_this needs the view to be owned by a shared_ptr. The readers get only a weak
    // reference, so they do not prolong the view's life.
    auto self = std::weak_ptr<ContentPastingInputTextView>(
        std::static_pointer_cast<ContentPastingInputTextView>(shared_from_this()));
    std::vector<std::shared_ptr<PasteboardReader>> readers;
    if (canPasteURLs) {
        readers.push_back(
            readerFor<URL>(self, [](ContentPastingInputTextView& view, const std::vector<URL>& urls) {
                view.processPastedURLs(urls);
            }));
    }
    readers.push_back(readerFor<std::string>(
        self, [](ContentPastingInputTextView& view, const std::vector<std::string>& strings) {
            view.processPastedStrings(strings);
        }));
    if (importsGraphics) {
        readers.push_back(
            readerFor<Image>(self, [](ContentPastingInputTextView& view, const std::vector<Image>& images) {
                if (view.didPasteImages) {
                    view.didPasteImages(images);
                }
            }));
    }
    return readers;
}

void ContentPastingInputTextView::paste(const std::shared_ptr<platform::NSObject>& sender) {
    (void)sender;
    if (!isPasteEnabled) {
        return;
    }
    // The pasteboard and the readers are fixed at the call, so changing `pasteboard`,
    // `canPasteURLs` or `importsGraphics` afterwards does not affect this paste.
    platform::Task<>::spawn([pasteboard = pasteboard, readers = pasteboardReaders()]() -> Awaitable<void> {
        co_await read(*pasteboard, readers);
    });
}

// Order is kept within each group but not between them: for a file, a link and another file, the
// link is inserted first, then both files are reported in one call. Links are subject to the veto
// on strings, which does not hold back the files.
void ContentPastingInputTextView::processPastedURLs(const std::vector<URL>& urls) {
    std::vector<URL> files;
    std::vector<std::string> strings;
    for (const auto& url : urls) {
        if (url.isFileURL()) {
            files.push_back(url);
        } else if (!url.absoluteString().empty()) {
            strings.push_back(url.absoluteString());
        }
    }
    if (!strings.empty()) {
        processPastedStrings(strings);
    }
    if (!files.empty() && didPasteFileURLs) {
        didPasteFileURLs(files);
    }
}

void ContentPastingInputTextView::processPastedStrings(const std::vector<std::string>& strings) {
    if (shouldAllowStringsToPaste && !shouldAllowStringsToPaste(strings)) {
        return;
    }
    // Both settings are remembered so that only what was switched off here is switched on again; a
    // setting that was already off stays off.
    const bool spellingCorrection = isAutomaticSpellingCorrectionEnabled();
    const bool textReplacement = isAutomaticTextReplacementEnabled();
    if (spellingCorrection) {
        setAutomaticSpellingCorrectionEnabled(false);
    }
    if (textReplacement) {
        setAutomaticTextReplacementEnabled(false);
    }
    for (const auto& string : strings) {
        // The selection is read anew for each string, as the previous insertion may have moved it.
        insertText(string, selectedRange());
    }
    if (spellingCorrection) {
        setAutomaticSpellingCorrectionEnabled(true);
    }
    if (textReplacement) {
        setAutomaticTextReplacementEnabled(true);
    }
}

void ContentPastingInputTextView::reportMarkedText() {
    if (inputHasMarkedTextChangeHandler) {
        inputHasMarkedTextChangeHandler(hasMarkedText());
    }
}

void ContentPastingInputTextView::didChangeText() {
    SelfSizingNSTextView::didChangeText();
    if (attributedTextChangeHandler) {
        attributedTextChangeHandler(attributedText());
    }
    reportMarkedText();
}

void ContentPastingInputTextView::setMarkedText(const std::string& text,
                                                platform::ui::TextRange selectedRange,
                                                platform::ui::TextRange replacementRange) {
    SelfSizingNSTextView::setMarkedText(text, selectedRange, replacementRange);
    reportMarkedText();
}

void ContentPastingInputTextView::unmarkText() {
    SelfSizingNSTextView::unmarkText();
    reportMarkedText();
}

void ContentPastingInputTextView::doCommand(const std::string& selector) {
    SelfSizingNSTextView::doCommand(selector);
    // After any command but `insertNewline:` the text is reported from here, whether or not the
    // command changed it.
    if (selector != "insertNewline:" && attributedTextChangeHandler) {
        attributedTextChangeHandler(attributedText());
    }
    reportMarkedText();
}

bool ContentPastingInputTextView::shouldChangeText(const std::vector<platform::ui::TextRange>& ranges,
                                                   const std::optional<std::vector<std::string>>& strings) {
    // The base class decides; reporting afterwards leaves its answer unaltered.
    const bool answer = SelfSizingNSTextView::shouldChangeText(ranges, strings);
    reportMarkedText();
    return answer;
}

} // namespace vtr
