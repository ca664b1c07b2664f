#pragma once

#include "Platform/Combine/Combine.h"

#include <tuple>
#include <type_traits>
#include <utility>

// Combine-latest of five to eleven publishers, beside the framework's two-, three- and four-way ones.
// The members combine nothing themselves: each subscription builds a chain of the framework's
// combinations (the first four inputs grouped, the group joined with the rest) and mapping steps
// that flatten the nested tuples, so every rule of the framework's combine-latest holds at each
// stage: nothing until every input has emitted, no more tuples than requested (a stage without
// demand drops its combination), every request passed to every input, completion once all inputs
// have finished, the first failure passed on unchanged. Each subscriber subscribes to every input
// anew; the members hold only their inputs.

namespace vtr::Publishers {

namespace detail {

/// ((a, b, c, d), e, ...) -> (a, b, c, d, e, ...): one level of nesting removed.
struct FlattenFirst {
    template <typename Group, typename... Rest>
    auto operator()(std::tuple<Group, Rest...> nested) const {
        return std::apply(
            [](Group group, Rest... rest) {
                return std::tuple_cat(std::move(group), std::make_tuple(std::move(rest)...));
            },
            std::move(nested));
    }
};

/// Every input fails with the first one's failure type.
template <typename First, typename... Rest>
inline constexpr bool shareFailure = (std::is_same_v<typename First::Failure, typename Rest::Failure> && ...);

} // namespace detail

/// The latest values of 5 publishers, flat and in input order.
template <typename A, typename B, typename C, typename D, typename E>
class CombineLatest5 : public platform::combine::PublisherOperators<CombineLatest5<A, B, C, D, E>> {
public:
    using Output = std::tuple<typename A::Output, typename B::Output, typename C::Output, typename D::Output,
                              typename E::Output>;
    using Failure = typename A::Failure;
    static_assert(detail::shareFailure<A, B, C, D, E>, "combined publishers share one failure type");

    CombineLatest5(A a, B b, C c, D d, E e)
        : a(std::move(a)), b(std::move(b)), c(std::move(c)), d(std::move(d)), e(std::move(e)) {}

    void receive(platform::combine::SubscriberPointer<Output, Failure> subscriber) const {
        auto group = a.combineLatest(b, c, d);
        group.combineLatest(e).map(detail::FlattenFirst()).receive(std::move(subscriber));
    }

    A a;
    B b;
    C c;
    D d;
    E e;
};

/// The latest values of 6 publishers, flat and in input order.
template <typename A, typename B, typename C, typename D, typename E, typename F>
class CombineLatest6 : public platform::combine::PublisherOperators<CombineLatest6<A, B, C, D, E, F>> {
public:
    using Output = std::tuple<typename A::Output, typename B::Output, typename C::Output, typename D::Output,
                              typename E::Output, typename F::Output>;
    using Failure = typename A::Failure;
    static_assert(detail::shareFailure<A, B, C, D, E, F>, "combined publishers share one failure type");

    CombineLatest6(A a, B b, C c, D d, E e, F f)
        : a(std::move(a)), b(std::move(b)), c(std::move(c)), d(std::move(d)), e(std::move(e)),
          f(std::move(f)) {}

    void receive(platform::combine::SubscriberPointer<Output, Failure> subscriber) const {
        auto group = a.combineLatest(b, c, d);
        group.combineLatest(e, f).map(detail::FlattenFirst()).receive(std::move(subscriber));
    }

    A a;
    B b;
    C c;
    D d;
    E e;
    F f;
};

/// The latest values of 7 publishers, flat and in input order.
template <typename A, typename B, typename C, typename D, typename E, typename F, typename G>
class CombineLatest7 : public platform::combine::PublisherOperators<CombineLatest7<A, B, C, D, E, F, G>> {
public:
    using Output = std::tuple<typename A::Output, typename B::Output, typename C::Output, typename D::Output,
                              typename E::Output, typename F::Output, typename G::Output>;
    using Failure = typename A::Failure;
    static_assert(detail::shareFailure<A, B, C, D, E, F, G>, "combined publishers share one failure type");

    CombineLatest7(A a, B b, C c, D d, E e, F f, G g)
        : a(std::move(a)), b(std::move(b)), c(std::move(c)), d(std::move(d)), e(std::move(e)),
          f(std::move(f)), g(std::move(g)) {}

    void receive(platform::combine::SubscriberPointer<Output, Failure> subscriber) const {
        auto group = a.combineLatest(b, c, d);
        group.combineLatest(e, f, g).map(detail::FlattenFirst()).receive(std::move(subscriber));
    }

    A a;
    B b;
    C c;
    D d;
    E e;
    F f;
    G g;
};

/// The latest values of 8 publishers, flat and in input order.
template <typename A, typename B, typename C, typename D, typename E, typename F, typename G, typename H>
class CombineLatest8 : public platform::combine::PublisherOperators<CombineLatest8<A, B, C, D, E, F, G, H>> {
public:
    using Output = std::tuple<typename A::Output, typename B::Output, typename C::Output, typename D::Output,
                              typename E::Output, typename F::Output, typename G::Output, typename H::Output>;
    using Failure = typename A::Failure;
    static_assert(detail::shareFailure<A, B, C, D, E, F, G, H>, "combined publishers share one failure type");

    CombineLatest8(A a, B b, C c, D d, E e, F f, G g, H h)
        : a(std::move(a)), b(std::move(b)), c(std::move(c)), d(std::move(d)), e(std::move(e)),
          f(std::move(f)), g(std::move(g)), h(std::move(h)) {}

    void receive(platform::combine::SubscriberPointer<Output, Failure> subscriber) const {
        auto group = a.combineLatest(b, c, d);
        CombineLatest5<decltype(group), E, F, G, H>(std::move(group), e, f, g, h)
            .map(detail::FlattenFirst())
            .receive(std::move(subscriber));
    }

    A a;
    B b;
    C c;
    D d;
    E e;
    F f;
    G g;
    H h;
};

/// The latest values of 9 publishers, flat and in input order.
template <typename A, typename B, typename C, typename D, typename E, typename F, typename G, typename H,
          typename I>
class CombineLatest9
    : public platform::combine::PublisherOperators<CombineLatest9<A, B, C, D, E, F, G, H, I>> {
public:
    using Output = std::tuple<typename A::Output, typename B::Output, typename C::Output, typename D::Output,
                              typename E::Output, typename F::Output, typename G::Output, typename H::Output,
                              typename I::Output>;
    using Failure = typename A::Failure;
    static_assert(detail::shareFailure<A, B, C, D, E, F, G, H, I>,
                  "combined publishers share one failure type");

    CombineLatest9(A a, B b, C c, D d, E e, F f, G g, H h, I i)
        : a(std::move(a)), b(std::move(b)), c(std::move(c)), d(std::move(d)), e(std::move(e)),
          f(std::move(f)), g(std::move(g)), h(std::move(h)), i(std::move(i)) {}

    void receive(platform::combine::SubscriberPointer<Output, Failure> subscriber) const {
        auto group = a.combineLatest(b, c, d);
        CombineLatest6<decltype(group), E, F, G, H, I>(std::move(group), e, f, g, h, i)
            .map(detail::FlattenFirst())
            .receive(std::move(subscriber));
    }

    A a;
    B b;
    C c;
    D d;
    E e;
    F f;
    G g;
    H h;
    I i;
};

/// The latest values of 10 publishers, flat and in input order.
template <typename A, typename B, typename C, typename D, typename E, typename F, typename G, typename H,
          typename I, typename J>
class CombineLatest10
    : public platform::combine::PublisherOperators<CombineLatest10<A, B, C, D, E, F, G, H, I, J>> {
public:
    using Output = std::tuple<typename A::Output, typename B::Output, typename C::Output, typename D::Output,
                              typename E::Output, typename F::Output, typename G::Output, typename H::Output,
                              typename I::Output, typename J::Output>;
    using Failure = typename A::Failure;
    static_assert(detail::shareFailure<A, B, C, D, E, F, G, H, I, J>,
                  "combined publishers share one failure type");

    CombineLatest10(A a, B b, C c, D d, E e, F f, G g, H h, I i, J j)
        : a(std::move(a)), b(std::move(b)), c(std::move(c)), d(std::move(d)), e(std::move(e)),
          f(std::move(f)), g(std::move(g)), h(std::move(h)), i(std::move(i)), j(std::move(j)) {}

    void receive(platform::combine::SubscriberPointer<Output, Failure> subscriber) const {
        auto group = a.combineLatest(b, c, d);
        CombineLatest7<decltype(group), E, F, G, H, I, J>(std::move(group), e, f, g, h, i, j)
            .map(detail::FlattenFirst())
            .receive(std::move(subscriber));
    }

    A a;
    B b;
    C c;
    D d;
    E e;
    F f;
    G g;
    H h;
    I i;
    J j;
};

/// The latest values of 11 publishers, flat and in input order.
template <typename A, typename B, typename C, typename D, typename E, typename F, typename G, typename H,
          typename I, typename J, typename K>
class CombineLatest11
    : public platform::combine::PublisherOperators<CombineLatest11<A, B, C, D, E, F, G, H, I, J, K>> {
public:
    using Output = std::tuple<typename A::Output, typename B::Output, typename C::Output, typename D::Output,
                              typename E::Output, typename F::Output, typename G::Output, typename H::Output,
                              typename I::Output, typename J::Output, typename K::Output>;
    using Failure = typename A::Failure;
    static_assert(detail::shareFailure<A, B, C, D, E, F, G, H, I, J, K>,
                  "combined publishers share one failure type");

    CombineLatest11(A a, B b, C c, D d, E e, F f, G g, H h, I i, J j, K k)
        : a(std::move(a)), b(std::move(b)), c(std::move(c)), d(std::move(d)), e(std::move(e)),
          f(std::move(f)), g(std::move(g)), h(std::move(h)), i(std::move(i)), j(std::move(j)),
          k(std::move(k)) {}

    void receive(platform::combine::SubscriberPointer<Output, Failure> subscriber) const {
        auto group = a.combineLatest(b, c, d);
        CombineLatest8<decltype(group), E, F, G, H, I, J, K>(std::move(group), e, f, g, h, i, j, k)
            .map(detail::FlattenFirst())
            .receive(std::move(subscriber));
    }

    A a;
    B b;
    C c;
    D d;
    E e;
    F f;
    G g;
    H h;
    I i;
    J j;
    K k;
};

} // namespace vtr::Publishers

namespace vtr {

/// `a` combined with 4 further publishers.
template <typename A, typename B, typename C, typename D, typename E>
Publishers::CombineLatest5<A, B, C, D, E> combineLatest(A a, B b, C c, D d, E e) {
    return {std::move(a), std::move(b), std::move(c), std::move(d), std::move(e)};
}

/// `a` combined with 5 further publishers.
template <typename A, typename B, typename C, typename D, typename E, typename F>
Publishers::CombineLatest6<A, B, C, D, E, F> combineLatest(A a, B b, C c, D d, E e, F f) {
    return {std::move(a), std::move(b), std::move(c), std::move(d), std::move(e), std::move(f)};
}

/// `a` combined with 6 further publishers.
template <typename A, typename B, typename C, typename D, typename E, typename F, typename G>
Publishers::CombineLatest7<A, B, C, D, E, F, G> combineLatest(A a, B b, C c, D d, E e, F f, G g) {
    return {std::move(a), std::move(b), std::move(c), std::move(d), std::move(e), std::move(f), std::move(g)};
}

/// `a` combined with 7 further publishers.
template <typename A, typename B, typename C, typename D, typename E, typename F, typename G, typename H>
Publishers::CombineLatest8<A, B, C, D, E, F, G, H> combineLatest(A a, B b, C c, D d, E e, F f, G g, H h) {
    return {std::move(a), std::move(b), std::move(c), std::move(d),
            std::move(e), std::move(f), std::move(g), std::move(h)};
}

} // namespace vtr
