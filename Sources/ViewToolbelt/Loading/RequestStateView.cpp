/*
 * Builds the stock views for a request that is loading or has failed; neither function keeps
 * state, and a retry happens only through the handler passed in.
 */
#include "ViewToolbelt/Loading/RequestStateView.h"

#include "Localization/Localized.h"
#include "ViewToolbelt/Controls/Controls.h"

namespace vtr {

using namespace platform::ui::declarative;

AnyView RequestStateDefaultLoadingPart() {
    return VTRProgressView{ProgressView(), std::nullopt, "small"}.body().frame(
        AnyView::FrameBounds{.maxWidth = INFINITY, .maxHeight = INFINITY});
}

AnyView RequestStateDefaultErrorPart(std::exception_ptr error, bool showErrorDescription,
                                     std::optional<std::string> description,
                                     std::function<void()> retryHandler) {
    // Shown verbatim: the description and the error's text are not looked up as localized keys.
    std::string title = description ? *description : Localized::Alert::error();
    // With a null error the detail stays empty even when showErrorDescription is true, so
    // describeFailure gets only pointers that hold an exception.
    std::string detail = showErrorDescription && error ? detail::describeFailure(error) : std::string();
    return VStack({ContentUnavailableView(std::move(title), "exclamationmark.triangle", std::move(detail)),
                   Button(Localized::Button::retry(), std::move(retryHandler))});
}

} // namespace vtr
