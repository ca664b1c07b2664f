/*
 * Builds alerts and ends them by script: a modal run gets its answer at once from one responder
 * shared by every alert, while a sheet keeps its completion until `respond` hands it a response.
 */
#include "Platform/UI/Alerts/Alert.h"

#include "Platform/UI/Application/MainThread.h"

#include <utility>

namespace platform::ui {

Alert::Button& Alert::addButton(std::string title) {
    preconditionMainThread();
    Button button;
    button.title = std::move(title);
    // The size is read before the push, so the third button gets 1000 + 2 = 1002.
    button.tag = firstButtonReturn + static_cast<ModalResponse>(buttons_.size());
    buttons_.push_back(std::move(button));
    return buttons_.back();
}

std::function<Alert::ModalResponse(const Alert&)>& Alert::modalResponder() {
    static std::function<ModalResponse(const Alert&)> responder;
    return responder;
}

Alert::ModalResponse Alert::runModal() {
    preconditionMainThread();
    ++modalRunCount_;
    const auto& responder = modalResponder();
    return responder ? responder(*this) : firstButtonReturn;
}

void Alert::beginSheetModal(const std::shared_ptr<Window>& window,
                            std::function<void(ModalResponse)> completion) {
    preconditionMainThread();
    sheetWindow_ = window;
    completion_ = std::move(completion);
    sheetShown_ = true;
}

bool Alert::respond(ModalResponse response) {
    preconditionMainThread();
    if (!sheetShown_) {
        return false;
    }
    // The sheet's state is cleared before the completion runs, so the completion can begin another
    // sheet on this alert without it being wiped afterwards.
    sheetShown_ = false;
    sheetWindow_.reset();
    if (auto completion = std::exchange(completion_, nullptr)) {
        completion(response);
    }
    return true;
}

} // namespace platform::ui
