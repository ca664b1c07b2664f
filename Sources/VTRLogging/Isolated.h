#pragma once

#include <utility>

namespace vtr {

/// Runs one call into a back-end, sink or service. What the call throws stays with it, so the
/// caller and the calls after it go on: logging, metrics and analytics never fail their caller.
template <typename F>
void isolated(F&& call) noexcept {
    try {
        std::forward<F>(call)();
    } catch (...) {
    }
}

} // namespace vtr
