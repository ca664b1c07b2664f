#pragma once

#include "VTRLogging/Autoclosure.h"
#include "VTRLogging/Log.h"
#include "VTRLogging/OSLogger.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <type_traits>

namespace vtr {

template <typename F>
concept AwaitableOperation = requires(F& operation) {
    { operation() } -> std::same_as<boost::asio::awaitable<typename std::invoke_result_t<F&>::value_type>>;
};

/// The asynchronous form of `Log::trackSignpostInterval`: awaits `operation` and returns its
/// result (or lets its exception through). No signpost is emitted; name and message are never
/// evaluated.
template <AwaitableOperation F>
std::invoke_result_t<F&> trackSignpostInterval(const Log& /*log*/, Autoclosure<std::string> /*name*/,
                                               Autoclosure<std::optional<std::string>> /*message*/,
                                               F operation,
                                               LogCallSite /*site*/ = std::source_location::current()) {
    co_return co_await operation();
}

/// The same over a unified-logging logger.
template <AwaitableOperation F>
std::invoke_result_t<F&> trackSignpostInterval(const OSLogger& /*logger*/, StaticString /*name*/,
                                               Autoclosure<std::optional<std::string>> /*message*/,
                                               F operation) {
    co_return co_await operation();
}

} // namespace vtr
