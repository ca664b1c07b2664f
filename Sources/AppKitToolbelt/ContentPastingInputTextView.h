#pragma once

#include "AppKitToolbelt/PasteboardReaders.h"
#include "AppKitToolbelt/SelfSizingTextView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vtr {

/// The message input: a self-sizing text view with its own paste. A paste reads the general
/// pasteboard off the main queue through typed readers; pasted strings are inserted as plain text
/// with automatic spelling correction and text replacement suspended, web links as their address,
/// and images and file URLs go to the owner's callbacks instead of the text. Every change of the
/// text and of the marked-text state is reported, and nothing can be dragged in.
///
/// A paste holds the view weakly: a view released before the read ends gets nothing inserted and
/// calls nothing.
class ContentPastingInputTextView : public SelfSizingNSTextView {
public:
    using SelfSizingNSTextView::SelfSizingNSTextView;

    /// Told the whole text after each change.
    std::function<void(const platform::AttributedString&)> attributedTextChangeHandler;
    /// Told whether the view has marked text, after each change that may alter it.
    std::function<void(bool)> inputHasMarkedTextChangeHandler;
    /// The pasteboard the paste command reads.
    std::shared_ptr<platform::ui::Pasteboard> pasteboard = platform::ui::Pasteboard::general();
    /// False makes the paste command do nothing.
    bool isPasteEnabled = true;
    /// True reads links and files from a paste (otherwise an item arrives only as its text).
    bool canPasteURLs = false;
    std::function<void(std::vector<platform::ui::Image>)> didPasteImages;
    std::function<void(std::vector<platform::URL>)> didPasteFileURLs;
    /// Kept for the owner; the view never calls it.
    std::function<void()> didEscape;
    /// May veto a whole batch of pasted strings.
    std::function<bool(const std::vector<std::string>&)> shouldAllowStringsToPaste;

    void paste(const std::shared_ptr<platform::NSObject>& sender) override;
    /// Inserts `strings` one after another at the selection, unless `shouldAllowStringsToPaste` vetoes
    /// the batch, with automatic spelling correction and text replacement off meanwhile.
    virtual void processPastedStrings(const std::vector<std::string>& strings);
    std::vector<platform::UTType> acceptableDragTypes() const override { return {}; }

    void didChangeText() override;
    void setMarkedText(const std::string& text, platform::ui::TextRange selectedRange,
                       platform::ui::TextRange replacementRange) override;
    void unmarkText() override;
    void doCommand(const std::string& selector) override;
    bool shouldChangeText(const std::vector<platform::ui::TextRange>& ranges,
                          const std::optional<std::vector<std::string>>& strings) override;

private:
    // The readers of one paste, in priority order: URLs (when allowed), strings, images (when the
    // view imports graphics).
    std::vector<std::shared_ptr<PasteboardReader>> pasteboardReaders();
    void processPastedURLs(const std::vector<platform::URL>& urls);
    void reportMarkedText();
};

} // namespace vtr
