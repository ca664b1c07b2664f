#pragma once

#include "Platform/Foundation/NSObject.h"

#include <cstdint>

namespace platform::appkit {

/// A window as observers of the application's visibility see it: its level and the three facts
/// that make it visible. Windows post the notifications below, with themselves as the object, on
/// the main thread. The headless process has no windows; the UI layer's windows are these.
class Window : public virtual NSObject {
public:
    /// The level of status windows (menu-bar items), which say nothing about the application.
    static constexpr int statusWindowLevel = 25;
    /// Bits of `occlusionState`.
    enum OcclusionState : std::uint32_t { occlusionStateVisible = 1u << 1 };

    static constexpr const char* didBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
    static constexpr const char* didResignKeyNotification = "NSWindowDidResignKeyNotification";
    static constexpr const char* didBecomeMainNotification = "NSWindowDidBecomeMainNotification";
    static constexpr const char* didResignMainNotification = "NSWindowDidResignMainNotification";
    static constexpr const char* didChangeScreenNotification = "NSWindowDidChangeScreenNotification";
    static constexpr const char* willCloseNotification = "NSWindowWillCloseNotification";
    static constexpr const char* didChangeOcclusionStateNotification =
        "NSWindowDidChangeOcclusionStateNotification";
    static constexpr const char* didMiniaturizeNotification = "NSWindowDidMiniaturizeNotification";
    static constexpr const char* didDeminiaturizeNotification = "NSWindowDidDeminiaturizeNotification";

    virtual int level() const = 0;
    virtual std::uint32_t occlusionState() const = 0;
    /// Marked visible (ordered in).
    virtual bool isVisible() const = 0;
    virtual bool isMiniaturized() const = 0;
};

} // namespace platform::appkit
