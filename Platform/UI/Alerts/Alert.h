#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class Window;

/// A message with buttons, run modally (the call returns the chosen button's response) or as a
/// sheet on a window (a completion gets it). Nothing is shown: the user's side is scripted. A modal
/// run asks `modalResponder` (by default the first button); a sheet waits for `respond`.
/// Main thread only.
class Alert : public std::enable_shared_from_this<Alert> {
public:
    /// The response of a button: the first added is 1000, the next 1001, and so on.
    using ModalResponse = long;
    static constexpr ModalResponse firstButtonReturn = 1000;
    static constexpr ModalResponse secondButtonReturn = 1001;
    static constexpr ModalResponse thirdButtonReturn = 1002;
    static constexpr ModalResponse abort = -1001;

    enum class Style { warning, informational, critical };

    struct Button {
        std::string title;
        std::string keyEquivalent;
        bool hasDestructiveAction = false;
        ModalResponse tag = 0;
    };

    std::string messageText;
    std::string informativeText;
    Style alertStyle = Style::warning;

    /// Adds a button and returns it for further set-up.
    Button& addButton(std::string title);
    const std::vector<Button>& buttons() const { return buttons_; }

    /// Runs the alert application-modally and returns the response the user chose.
    ModalResponse runModal();
    /// Shows the alert as a sheet on `window`; `completion` gets the response when it ends.
    void beginSheetModal(const std::shared_ptr<Window>& window,
                         std::function<void(ModalResponse)> completion);

    /// The window of the sheet being shown, or null.
    std::shared_ptr<Window> sheetWindow() const { return sheetWindow_.lock(); }
    bool isSheetShown() const { return sheetShown_; }
    /// How many times the alert ran modally.
    int modalRunCount() const { return modalRunCount_; }

    // MARK: The user side

    /// What the user chooses in a modal run; the first button's response when unset.
    static std::function<ModalResponse(const Alert&)>& modalResponder();
    /// Ends the shown sheet with `response`; false when no sheet is shown.
    bool respond(ModalResponse response);

private:
    std::vector<Button> buttons_;
    std::weak_ptr<Window> sheetWindow_;
    std::function<void(ModalResponse)> completion_;
    bool sheetShown_ = false;
    int modalRunCount_ = 0;
};

} // namespace platform::ui
