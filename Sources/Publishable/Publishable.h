#pragma once

#include "Publishable/AnyPropertyPublisher.h"

#include <concepts>

namespace vtr {

/// A class whose observable properties are published: it names its `PropertyPublisher` (a
/// subclass of `AnyPropertyPublisher` over the class itself) and hands it out through
/// `publisher()`, always the same instance.
template <typename T>
concept Publishable = requires(T& object) {
    typename T::PropertyPublisher;
    requires std::derived_from<typename T::PropertyPublisher, AnyPropertyPublisher<T>>;
    { object.publisher() } -> std::same_as<typename T::PropertyPublisher&>;
};

/// A publishable class that lives on the main queue: `publisher()` and every send of its property
/// publisher run there. The class declares it with `static constexpr bool isMainActorBound = true`.
template <typename T>
concept MainActorPublishable = Publishable<T> && T::isMainActorBound;

} // namespace vtr
