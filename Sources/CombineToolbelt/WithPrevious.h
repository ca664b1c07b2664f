#pragma once

#include "Platform/Combine/Combine.h"

#include <optional>
#include <utility>

namespace vtr {

/// A value together with the one before it; `previous` is absent for the first value.
template <typename Output>
struct PreviousAndCurrent {
    std::optional<Output> previous;
    Output current;

    friend bool operator==(const PreviousAndCurrent&, const PreviousAndCurrent&) = default;
};

/// Each value of `publisher` paired with the value before it: (absent, first), then (before, value).
/// Failures and the completion pass through.
template <platform::combine::Publisher P>
auto withPrevious(const P& publisher) {
    using Output = typename P::Output;
    using Pair = PreviousAndCurrent<Output>;
    return publisher
        .scan(std::optional<Pair>(),
              [](const std::optional<Pair>& accumulator, Output value) {
                  return std::optional<Pair>(
                      Pair{accumulator ? std::optional<Output>(accumulator->current) : std::nullopt,
                           std::move(value)});
              })
        .compactMap([](std::optional<Pair> pair) { return pair; });
}

} // namespace vtr
