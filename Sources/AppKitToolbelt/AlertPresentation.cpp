#include "AppKitToolbelt/AlertPresentation.h"

#include "Platform/Concurrency/Suspension.h"

namespace vtr::Alert {

namespace ui = platform::ui;

platform::Awaitable<ui::Alert::ModalResponse>
presentFromWindowFallingBackToModal(std::shared_ptr<ui::Alert> alert, std::shared_ptr<ui::Window> window) {
    if (!window) {
        co_return alert->runModal();
    }
    auto response = std::make_shared<ui::Alert::ModalResponse>(ui::Alert::abort);
    auto park = [alert, window, response](const platform::Resumption& resumption) {
        alert->beginSheetModal(window, [response, resumption](ui::Alert::ModalResponse chosen) {
            *response = chosen;
            resumption.resume();
        });
    };
    // The sheet stays up until the user answers it: cancelling the waiting task does not end it.
    co_await platform::suspend(std::move(park), nullptr);
    co_return *response;
}

} // namespace vtr::Alert
