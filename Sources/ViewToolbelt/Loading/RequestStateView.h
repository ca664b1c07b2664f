#pragma once

#include "CoreToolbelt/LoadingState/RequestState.h"

#include "Platform/UI/Declarative/Declarative.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// A small spinner centred in all the space offered.
declarative::AnyView RequestStateDefaultLoadingPart();

/// An error panel: `description` as its title ("Error" without one), the error's own text only when
/// `showErrorDescription` and there is an error, and a "Retry" button that calls `retryHandler`.
declarative::AnyView RequestStateDefaultErrorPart(std::exception_ptr error, bool showErrorDescription,
                                                  std::optional<std::string> description,
                                                  std::function<void()> retryHandler);

/// The view for each situation of a request: nothing requested, first load, reload (from the value
/// on show), success, failure (with a retry action). One nested conditional view, so each situation
/// keeps its own identity.
template <typename Value, typename Failure = std::exception_ptr>
struct RequestStateView {
    RequestState<Value, Failure> requestState;
    declarative::AnyView idlePart;
    declarative::AnyView loadingPart = RequestStateDefaultLoadingPart();
    std::function<declarative::AnyView(const Value&)> reloadingPart;
    std::function<declarative::AnyView(const Value&)> successPart;
    std::function<declarative::AnyView(const Failure&, std::function<void()>)> errorPart;
    std::function<void()> retryHandler;

    declarative::AnyView body(declarative::ViewContext&) const {
        using Idle = typename RequestState<Value, Failure>::Idle;
        using Loading = typename RequestState<Value, Failure>::Loading;
        if (const Idle* idle = requestState.idleState()) {
            const auto* success = idle->template getIf<typename Idle::Success>();
            const auto* failure = idle->template getIf<typename Idle::Failure>();
            const bool initial = !success && !failure;
            return declarative::either(
                true,
                declarative::either(
                    initial, idlePart,
                    declarative::either(
                        success != nullptr,
                        success ? successPart(success->value.value()) : declarative::AnyView(),
                        failure ? errorPart(failure->error.value(), retryHandler) : declarative::AnyView())),
                declarative::AnyView());
        }
        const Loading* loading = requestState.loadingState();
        const auto* reloading = loading ? loading->template getIf<typename Loading::Reloading>() : nullptr;
        return declarative::either(false, declarative::AnyView(),
                                   declarative::either(reloading == nullptr, loadingPart,
                                                       reloading ? reloadingPart(reloading->value.value())
                                                                 : declarative::AnyView()));
    }
};

} // namespace vtr
