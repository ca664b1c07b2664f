#pragma once

#include "CoreToolbelt/LoadingState/RequestState.h"
#include "CoreToolbelt/LoadingState/SharedReference.h"

#include "Platform/Coding/KeyedEnum.h"
#include "Platform/Foundation/Hasher.h"

#include <concepts>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace vtr {

/// A response loaded page by page: whether it holds no items, the cursors of the neighbouring
/// pages (`prev`, `next`, of the type `Cursor`), and `appending`, which continues it with the
/// next page.
template <typename R>
concept PagedRequestResponse = requires(const R& response) {
    typename R::Cursor;
    { response.isEmpty() } -> std::convertible_to<bool>;
    { response.prev } -> std::convertible_to<std::optional<typename R::Cursor>>;
    { response.next } -> std::convertible_to<std::optional<typename R::Cursor>>;
    { response.appending(response) } -> std::same_as<R>;
};

/// The ready-made paged response: the items and the two cursors.
template <typename Item, typename CursorType>
struct DefaultPagedRequestResponse {
    using Cursor = CursorType;

    std::vector<Item> items;
    std::optional<Cursor> next;
    std::optional<Cursor> prev;

    /// True exactly when there are no items; the cursors play no part.
    bool isEmpty() const { return items.empty(); }

    /// This response's items followed by `other`'s, with `other`'s next cursor and no previous
    /// cursor, whatever either held.
    DefaultPagedRequestResponse appending(const DefaultPagedRequestResponse& other) const {
        DefaultPagedRequestResponse result{items, other.next, std::nullopt};
        result.items.insert(result.items.end(), other.items.begin(), other.items.end());
        return result;
    }

    /// Compares items, then next, then prev.
    friend bool operator==(const DefaultPagedRequestResponse&, const DefaultPagedRequestResponse&) = default;
    std::size_t hashValue() const { return platform::hashValues(items, next, prev); }
};

namespace detail {

struct PagedLoadingCases {
    struct First {
        friend bool operator==(const First&, const First&) = default;
    };
    /// Loading the page after `response`, which holds what was loaded so far.
    template <typename R>
    struct Next {
        SharedReference<R> response;
        friend bool operator==(const Next&, const Next&) = default;
    };
    /// Loading the first page again while holding `response`.
    template <typename R>
    struct ReloadingFirst {
        SharedReference<R> response;
        friend bool operator==(const ReloadingFirst&, const ReloadingFirst&) = default;
    };
};

template <typename R>
struct PagedLoading : platform::coding::KeyedEnum<PagedLoadingCases::First, PagedLoadingCases::Next<R>,
                                                  PagedLoadingCases::ReloadingFirst<R>> {
    using First = PagedLoadingCases::First;
    using Next = PagedLoadingCases::Next<R>;
    using ReloadingFirst = PagedLoadingCases::ReloadingFirst<R>;
    using Base = platform::coding::KeyedEnum<First, Next, ReloadingFirst>;
    using Base::Base;

    /// The case position (first 0, next 1, reloadingFirst 2), then the payload.
    std::size_t hashValue() const {
        if (auto* next = this->template getIf<Next>())
            return platform::hashValues(this->index(), next->response);
        if (auto* reloading = this->template getIf<ReloadingFirst>())
            return platform::hashValues(this->index(), reloading->response);
        return platform::hashValues(this->index());
    }
};

template <typename R, typename F>
struct PagedIdleCases {
    struct Initial {
        friend bool operator==(const Initial&, const Initial&) = default;
    };
    /// The response loaded so far.
    struct Success {
        SharedReference<R> response;
        friend bool operator==(const Success&, const Success&) = default;
    };
    /// The loading case that failed, and the error.
    struct Failure {
        PagedLoading<R> loading;
        SharedReference<F> error;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
};

template <typename R, typename F>
struct PagedIdle : PagedIdleCases<R, F>,
                   platform::coding::KeyedEnum<typename PagedIdleCases<R, F>::Initial,
                                               typename PagedIdleCases<R, F>::Success,
                                               typename PagedIdleCases<R, F>::Failure> {
    using Cases = PagedIdleCases<R, F>;
    using Base = platform::coding::KeyedEnum<typename Cases::Initial, typename Cases::Success,
                                             typename Cases::Failure>;
    using Base::Base;

    /// The case position (initial 0, success 1, failure 2), then the payload.
    std::size_t hashValue() const {
        if (auto* success = this->template getIf<typename Cases::Success>())
            return platform::hashValues(this->index(), success->response);
        if (auto* failure = this->template getIf<typename Cases::Failure>())
            return platform::hashValues(this->index(), failure->loading, failure->error);
        return platform::hashValues(this->index());
    }
};

} // namespace detail

/// The loading state of a response loaded page by page. It holds data only: its owner assigns
/// its cases (the response so far in `next` and `reloadingFirst`, the failed loading case in
/// `failure`). Equality and hashing are derived, boxes comparing by id.
template <PagedRequestResponse Response, typename Failure = std::exception_ptr>
struct PagedRequestState
    : platform::coding::KeyedEnum<detail::PagedIdle<Response, Failure>, detail::PagedLoading<Response>> {
    /// `initial`, `success(box)`, `failure(loading, error: box)`.
    using Idle = detail::PagedIdle<Response, Failure>;
    /// `first`, `next(box)`, `reloadingFirst(box)`.
    using Loading = detail::PagedLoading<Response>;
    using Base = platform::coding::KeyedEnum<Idle, Loading>;
    using Base::Base;

    friend bool operator==(const PagedRequestState&, const PagedRequestState&) = default;
    /// The case position (idle 0, loading 1), then the payload.
    std::size_t hashValue() const {
        return this->visit([&](const auto& payload) { return platform::hashValues(this->index(), payload); });
    }
};

/// A request state with a boxed value kept beside it; data only, its owner decides when the
/// cached value is read or replaced.
template <typename Value, typename Failure = std::exception_ptr>
struct CachedRequestState {
    RequestState<Value, Failure> requestState;
    std::optional<SharedReference<Value>> _cachedResponse;

    friend bool operator==(const CachedRequestState&, const CachedRequestState&) = default;
    /// The request state, then the box's absence or its id.
    std::size_t hashValue() const { return platform::hashValues(requestState, _cachedResponse); }
};

/// A paged request state with a boxed response kept beside it; data only.
template <PagedRequestResponse Response, typename Failure = std::exception_ptr>
struct CachedPagedRequestState {
    PagedRequestState<Response, Failure> requestState;
    std::optional<SharedReference<Response>> _cachedResponse;

    friend bool operator==(const CachedPagedRequestState&, const CachedPagedRequestState&) = default;
    std::size_t hashValue() const { return platform::hashValues(requestState, _cachedResponse); }
};

namespace detail {
struct ErrorlessLoadingCases {
    /// A load is running, maybe with a value to show.
    template <typename V>
    struct Loading {
        std::optional<V> value;
        friend bool operator==(const Loading&, const Loading&) = default;
    };
    template <typename V>
    struct Loaded {
        V value;
        friend bool operator==(const Loaded&, const Loaded&) = default;
    };
};
} // namespace detail

/// The loading state of a load that cannot fail: `loading(optional value)` or `loaded(value)`.
/// Equal when the cases and payloads are (two absent values are equal); it has no hash.
template <typename Value>
struct ErrorlessLoadingState : platform::coding::KeyedEnum<detail::ErrorlessLoadingCases::Loading<Value>,
                                                           detail::ErrorlessLoadingCases::Loaded<Value>> {
    using Loading = detail::ErrorlessLoadingCases::Loading<Value>;
    using Loaded = detail::ErrorlessLoadingCases::Loaded<Value>;
    using Base = platform::coding::KeyedEnum<Loading, Loaded>;
    using Base::Base;

    static ErrorlessLoadingState loading(std::optional<Value> value) { return Loading{std::move(value)}; }
    static ErrorlessLoadingState loaded(Value value) { return Loaded{std::move(value)}; }
};

} // namespace vtr
