#pragma once

namespace vtr {

/// The broker's diagnostics set-up, run by `start()` before the listener exists: the flag service
/// gets the certificate-pinned URL session, the crash reporter starts, logging is set up with the
/// unified-logging, remote-log and crash-reporting back-ends, and "XPCService loggers setup" goes to
/// unified logging. Reports no failure.
void setUpBrokerDiagnostics();

/// Writes out the diagnostics records that wait in the crash-reporting client and the back-ends'
/// spools. The broker's orderly exits
/// call it before `_exit`, which skips the `exit` handlers that would do it.
void flushBrokerDiagnostics();

} // namespace vtr
