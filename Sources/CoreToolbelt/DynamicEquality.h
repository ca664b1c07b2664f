#pragma once

#include "Platform/Foundation/Any.h"

#include <utility>

namespace vtr {

/// Equality of values whose types are known only at run time, decided by the first value's type:
/// false when that type has no ==; otherwise the second value is cast to it (an optional holding
/// a value of that type casts as that value) and false when the cast fails.
inline bool equalsAny(const platform::Any& first, const platform::Any& second) {
    return first.isEqual(second);
}

/// The same rule for two statically typed values of possibly different types.
template <typename A, typename B>
bool valuesAreEqual(const A& first, const B& second) {
    return equalsAny(platform::Any(first), platform::Any(second));
}

/// A modified copy: copies `value`, runs `modify` on the copy and returns it. When `modify`
/// throws, the copy is dropped and the error passes through; `value` is never touched.
template <typename T, typename F>
T with(T value, F&& modify) {
    std::forward<F>(modify)(value);
    return value;
}

} // namespace vtr
