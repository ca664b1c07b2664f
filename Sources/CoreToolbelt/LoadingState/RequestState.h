#pragma once

#include "CoreToolbelt/CasePath.h"
#include "CoreToolbelt/ErrorClassification.h"
#include "CoreToolbelt/LoadingState/SharedReference.h"
#include "CoreToolbelt/Result.h"

#include "Platform/Coding/KeyedEnum.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/TypeName.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace vtr {

namespace detail {

/// The unqualified name a loading state prints for a type; any error is "Error".
template <typename T>
std::string loadingStateTypeName() {
    if constexpr (std::is_same_v<T, std::exception_ptr>)
        return "Error";
    else
        return platform::typeName<T>();
}

/// An error's default text: what it says of itself.
template <typename Failure>
std::string describeFailure(const Failure& failure) {
    if constexpr (std::is_same_v<Failure, std::exception_ptr>) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
        return "unknown error";
    } else if constexpr (std::is_base_of_v<std::exception, Failure>) {
        return failure.what();
    } else {
        return platform::describe(failure);
    }
}

template <typename Failure>
bool isCancellationFailure(const Failure& failure) {
    if constexpr (std::is_same_v<Failure, std::exception_ptr> || std::is_base_of_v<std::exception, Failure>)
        return isTaskOrURLCancellation(failure);
    else
        return false;
}

struct RequestLoadingCases {
    template <typename Value>
    struct Reloading {
        SharedReference<Value> value;
        friend bool operator==(const Reloading&, const Reloading&) = default;
    };
    struct First {
        friend bool operator==(const First&, const First&) = default;
    };
};

/// RequestState::Loading.
template <typename Value>
struct RequestLoading
    : platform::coding::KeyedEnum<RequestLoadingCases::First, RequestLoadingCases::Reloading<Value>> {
    using First = RequestLoadingCases::First;
    using Reloading = RequestLoadingCases::Reloading<Value>;
    using Base = platform::coding::KeyedEnum<First, Reloading>;
    using Base::Base;

    /// Loading with nothing to show.
    static RequestLoading first() { return First{}; }
    /// Loading again while `value` stays on show.
    static RequestLoading reloading(SharedReference<Value> value) { return Reloading{std::move(value)}; }

    std::size_t hashValue() const {
        if (auto* reloading = this->template getIf<Reloading>())
            return platform::hashValues(this->index(), reloading->value);
        return platform::hashValues(this->index());
    }
    /// ".first" or ".reloading(<value>)".
    std::string debugDescription() const {
        if (auto* reloading = this->template getIf<Reloading>())
            return ".reloading(" + platform::describe(reloading->value.value()) + ")";
        return ".first";
    }

    struct AllCasePaths;
};

template <typename Value>
struct RequestLoading<Value>::AllCasePaths {
    static constexpr CasePath<RequestLoading, std::monostate> first{
        "first", 0,
        [](const RequestLoading& l) {
            return l.template is<First>() ? std::optional(std::monostate{}) : std::nullopt;
        },
        [](std::monostate) { return RequestLoading::first(); }};
    static constexpr CasePath<RequestLoading, SharedReference<Value>> reloading{
        "reloading", 1,
        [](const RequestLoading& l) {
            auto* r = l.template getIf<Reloading>();
            return r ? std::optional(r->value) : std::nullopt;
        },
        [](SharedReference<Value> value) { return RequestLoading::reloading(std::move(value)); }};
    static constexpr auto all = std::tuple{first, reloading};
};

template <typename V, typename F>
struct RequestIdleCases {
    struct Initial {
        friend bool operator==(const Initial&, const Initial&) = default;
    };
    struct Success {
        SharedReference<V> value;
        friend bool operator==(const Success&, const Success&) = default;
    };
    /// The loading case that was running when the load failed, and the error.
    struct Failure {
        RequestLoading<V> loading;
        SharedReference<F> error;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
};

/// RequestState::Idle.
template <typename V, typename F>
struct RequestIdle : RequestIdleCases<V, F>,
                     platform::coding::KeyedEnum<typename RequestIdleCases<V, F>::Initial,
                                                 typename RequestIdleCases<V, F>::Success,
                                                 typename RequestIdleCases<V, F>::Failure> {
    using Cases = RequestIdleCases<V, F>;
    using Base = platform::coding::KeyedEnum<typename Cases::Initial, typename Cases::Success,
                                             typename Cases::Failure>;
    using Base::Base;

    /// Nothing has been loaded.
    static RequestIdle initial() { return typename Cases::Initial{}; }
    /// The last load produced `value`.
    static RequestIdle success(SharedReference<V> value) { return typename Cases::Success{std::move(value)}; }
    /// The last load, `loading`, failed with `error`.
    static RequestIdle failure(RequestLoading<V> loading, SharedReference<F> error) {
        return typename Cases::Failure{std::move(loading), std::move(error)};
    }

    /// The case position (initial 0, success 1, failure 2), then the payload.
    std::size_t hashValue() const {
        if (auto* success = this->template getIf<typename Cases::Success>())
            return platform::hashValues(this->index(), success->value);
        if (auto* failure = this->template getIf<typename Cases::Failure>())
            return platform::hashValues(this->index(), failure->loading, failure->error);
        return platform::hashValues(this->index());
    }

    struct AllCasePaths;
};

template <typename V, typename F>
struct RequestIdle<V, F>::AllCasePaths {
    static constexpr CasePath<RequestIdle, std::monostate> initial{
        "initial", 0,
        [](const RequestIdle& i) {
            return i.template is<typename Cases::Initial>() ? std::optional(std::monostate{}) : std::nullopt;
        },
        [](std::monostate) { return RequestIdle::initial(); }};
    static constexpr CasePath<RequestIdle, SharedReference<V>> success{
        "success", 1,
        [](const RequestIdle& i) {
            auto* s = i.template getIf<typename Cases::Success>();
            return s ? std::optional(s->value) : std::nullopt;
        },
        [](SharedReference<V> value) { return RequestIdle::success(std::move(value)); }};
    /// Its payload is the pair of the loading case and the error box.
    static constexpr CasePath<RequestIdle, typename Cases::Failure> failure{
        "failure", 2,
        [](const RequestIdle& i) {
            auto* f = i.template getIf<typename Cases::Failure>();
            return f ? std::optional(*f) : std::nullopt;
        },
        [](typename Cases::Failure payload) { return RequestIdle(std::move(payload)); }};
    static constexpr auto all = std::tuple{initial, success, failure};
};

} // namespace detail

/// One asynchronous request as whoever drives or shows it sees it: nothing asked yet, a first
/// load, a reload with the earlier value still on show, a success, or a failure that remembers
/// which load failed. Values and errors sit in SharedReference boxes: every outcome recorded
/// here makes a new box, so two loads ending with equal values give unequal states, while a
/// state and its copy are equal.
///
/// The owner starts from `initial()` (or `catching`), assigns a `loading` case when a load
/// begins (`reloading` with the box that is on show), and ends the load with the handlers,
/// which never throw and drop an outcome that arrives while no load runs.
template <typename Value, typename Failure = std::exception_ptr>
class RequestState
    : public platform::coding::KeyedEnum<detail::RequestIdle<Value, Failure>, detail::RequestLoading<Value>> {
public:
    /// No load is running: `initial`, `success(box)`, `failure(loading, error: box)`.
    using Idle = detail::RequestIdle<Value, Failure>;
    /// A load is running: `first`, `reloading(box)`.
    using Loading = detail::RequestLoading<Value>;
    using Base = platform::coding::KeyedEnum<Idle, Loading>;
    using Base::Base;

    static RequestState idle(Idle idle) { return RequestState(std::move(idle)); }
    static RequestState loading(Loading loading) { return RequestState(std::move(loading)); }
    /// `.idle(.initial)`.
    static RequestState initial() { return Idle::initial(); }

    /// Awaits `body` (returning Awaitable<Value>) once: its value gives `.idle(.success)`, a
    /// thrown Failure `.idle(.failure(.first, error:))`, each in a new box. A cancellation is a
    /// failure like any other here. With Failure = std::exception_ptr every error is caught;
    /// otherwise errors of other types pass through.
    template <typename F>
    static platform::Awaitable<RequestState> catching(F body) {
        if constexpr (std::is_same_v<Failure, std::exception_ptr>) {
            std::exception_ptr error;
            try {
                co_return Idle::success(SharedReference<Value>(co_await body()));
            } catch (...) {
                error = std::current_exception();
            }
            co_return Idle::failure(Loading::first(), SharedReference<Failure>(error));
        } else {
            std::optional<Failure> error;
            try {
                co_return Idle::success(SharedReference<Value>(co_await body()));
            } catch (const Failure& e) {
                error = e;
            }
            co_return Idle::failure(Loading::first(), SharedReference<Failure>(std::move(*error)));
        }
    }

    /// The payload of the idle case, else nullptr.
    const Idle* idleState() const { return this->template getIf<Idle>(); }
    const Loading* loadingState() const { return this->template getIf<Loading>(); }

    /// True exactly in the two loading cases.
    bool isLoading() const { return loadingState() != nullptr; }

    /// Ends the running load with `result` (any error as failure): a success makes
    /// `.idle(.success)` in a new box; a failure `.idle(.failure(loading, error:))`, keeping the
    /// loading case that ran. Without a running load nothing changes.
    void handleResult(const Result<Value>& result) requires std::is_same_v<Failure, std::exception_ptr> {
        if (result.isSuccess())
            handleSuccess(result.get());
        else
            endWithFailure(result.error());
    }
    void handleSuccess(Value value) {
        if (isLoading())
            *this = Idle::success(SharedReference<Value>(std::move(value)));
    }
    /// A cancellation (isTaskOrURLCancellation) is handled as handleCancel(); anything else
    /// ends the load with the failure.
    void handleFailure(Failure failure) {
        if (detail::isCancellationFailure(failure))
            handleCancel();
        else
            endWithFailure(std::move(failure));
    }
    /// Abandons the running load: a first load goes back to `.idle(.initial)`, a reload to
    /// `.idle(.success)` with the box it was started from.
    void handleCancel() {
        const Loading* loading = loadingState();
        if (!loading)
            return;
        if (auto* reloading = loading->template getIf<typename Loading::Reloading>())
            *this = Idle::success(reloading->value);
        else
            *this = initial();
    }

    /// "RequestState<Value, Failure>" followed by the case: ".loading(.first)",
    /// ".idle(.success(<value>))", ".idle(.initial)", ".idle(.failure(.first, error: <error>))".
    std::string debugDescription() const {
        std::string text = "RequestState<" + detail::loadingStateTypeName<Value>() + ", " +
                           detail::loadingStateTypeName<Failure>() + ">";
        if (auto* loading = loadingState())
            return text + ".loading(" + loading->debugDescription() + ")";
        const Idle& idle = *idleState();
        if (auto* success = idle.template getIf<typename Idle::Success>())
            return text + ".idle(.success(" + platform::describe(success->value.value()) + "))";
        if (auto* failure = idle.template getIf<typename Idle::Failure>())
            return text + ".idle(.failure(" + failure->loading.debugDescription() +
                   ", error: " + detail::describeFailure(failure->error.value()) + "))";
        return text + ".idle(.initial)";
    }

    friend bool operator==(const RequestState&, const RequestState&) = default;
    /// The case position (idle 0, loading 1), then the payload.
    std::size_t hashValue() const {
        if (auto* loading = loadingState())
            return platform::hashValues(this->index(), *loading);
        return platform::hashValues(this->index(), *idleState());
    }

    struct AllCasePaths;

private:
    void endWithFailure(Failure failure) {
        if (const Loading* loading = loadingState())
            *this = Idle::failure(*loading, SharedReference<Failure>(std::move(failure)));
    }
};

template <typename Value, typename Failure>
struct RequestState<Value, Failure>::AllCasePaths {
    static constexpr CasePath<RequestState, Idle> idle{
        "idle", 0,
        [](const RequestState& s) { return s.idleState() ? std::optional(*s.idleState()) : std::nullopt; },
        [](Idle payload) { return RequestState(std::move(payload)); }};
    static constexpr CasePath<RequestState, Loading> loading{
        "loading", 1,
        [](const RequestState& s) {
            return s.loadingState() ? std::optional(*s.loadingState()) : std::nullopt;
        },
        [](Loading payload) { return RequestState(std::move(payload)); }};
    static constexpr auto all = std::tuple{idle, loading};
};

} // namespace vtr
