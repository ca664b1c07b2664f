#pragma once

#include <source_location>

namespace platform::ui {

/// The UI layer is single-threaded: every object is made and used on the main thread, the one that
/// made the application and drives the main queue (in tests, the test's thread). Until an
/// application exists, the first thread that touches the layer is taken as the main thread.

/// Makes the calling thread the main thread. `Application::make` calls it.
void bindMainThread();

/// Stops the program with a message naming the caller when called off the main thread. This is the
/// layer's one fatal check: a UI object used from another thread would corrupt its state silently.
void preconditionMainThread(std::source_location where = std::source_location::current());

} // namespace platform::ui
