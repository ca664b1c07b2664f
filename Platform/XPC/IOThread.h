#pragma once

#include <boost/asio/io_context.hpp>

namespace platform::xpc::detail {

/// The one thread that does the socket I/O of every listener and session in the process. Started on
/// first use and kept until the process ends (never destroyed, so no socket outlives its context).
boost::asio::io_context& ioContext();

} // namespace platform::xpc::detail
