#pragma once

#include "Platform/Combine/Combine.h"

#include <utility>

// Combine-latest of five to eleven publishers, beside the framework's two-, three- and four-way ones.
// Each is the framework's variadic combination under the name the callers use, so every rule of
// combine-latest holds as it is documented there: nothing until every input has emitted, no more
// tuples than requested (a value without demand is dropped), every request passed to every input,
// completion once all inputs have finished, the first failure passed on unchanged. Each subscriber
// subscribes to every input anew; a combination holds only its inputs.

namespace vtr::Publishers {

using platform::combine::Publishers::CombineLatestOf;

template <typename A, typename B, typename C, typename D, typename E>
using CombineLatest5 = CombineLatestOf<A, B, C, D, E>;
template <typename A, typename B, typename C, typename D, typename E, typename F>
using CombineLatest6 = CombineLatestOf<A, B, C, D, E, F>;
template <typename A, typename B, typename C, typename D, typename E, typename F, typename G>
using CombineLatest7 = CombineLatestOf<A, B, C, D, E, F, G>;
template <typename A, typename B, typename C, typename D, typename E, typename F, typename G, typename H>
using CombineLatest8 = CombineLatestOf<A, B, C, D, E, F, G, H>;
template <typename A, typename B, typename C, typename D, typename E, typename F, typename G, typename H,
          typename I>
using CombineLatest9 = CombineLatestOf<A, B, C, D, E, F, G, H, I>;
template <typename A, typename B, typename C, typename D, typename E, typename F, typename G, typename H,
          typename I, typename J>
using CombineLatest10 = CombineLatestOf<A, B, C, D, E, F, G, H, I, J>;
template <typename A, typename B, typename C, typename D, typename E, typename F, typename G, typename H,
          typename I, typename J, typename K>
using CombineLatest11 = CombineLatestOf<A, B, C, D, E, F, G, H, I, J, K>;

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
