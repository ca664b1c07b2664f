#pragma once

#include "Platform/Concurrency/Executor.h"

namespace platform::xpc {

/// The executor of the layer's I/O thread. A serial queue that targets it receives its sessions'
/// messages and cancellations without a hand-off to another thread, which halves the thread
/// wake-ups of a relay: a message is handled as soon as it is read when the queue is idle, and the
/// sends it causes leave once the reads of that turn are handled. In exchange its work items hold
/// up the socket I/O of every session, so only a queue whose handlers are short and never wait
/// belongs there (`Session::sendSync` states and enforces the rule for waiting on a reply).
Executor ioExecutor();

} // namespace platform::xpc
