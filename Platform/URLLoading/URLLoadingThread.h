#pragma once

#include <boost/asio/io_context.hpp>

namespace platform::detail {

/// The event loop every URL session loads on: one thread of its own, started on first use and
/// kept for the life of the process, so that no caller's queue (the broker's relay thread
/// included) runs transfers.
boost::asio::io_context& urlLoadingContext();

/// True on the loading thread.
bool isOnURLLoadingThread();

} // namespace platform::detail
