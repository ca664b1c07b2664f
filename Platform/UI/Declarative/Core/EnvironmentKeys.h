#pragma once

#include "Platform/Foundation/URL.h"
#include "Platform/UI/Geometry/Geometry.h"

#include <functional>
#include <optional>
#include <string>

namespace platform::ui::declarative {

/// The axis of the stack a view is a child of; a spacer grows along it.
struct StackAxisKey {
    using Value = std::optional<Axis>;
    static Value defaultValue() { return std::nullopt; }
};

/// False inside a `disabled(true)` subtree: buttons ignore their action there.
struct IsEnabledKey {
    using Value = bool;
    static Value defaultValue() { return true; }
};

/// The most lines a text shows; none for no limit.
struct LineLimitKey {
    using Value = std::optional<int>;
    static Value defaultValue() { return std::nullopt; }
};

/// The direction of writing; right to left mirrors what depends on it.
struct LayoutDirectionKey {
    using Value = LayoutDirection;
    static Value defaultValue() { return LayoutDirection::leftToRight; }
};

/// "mini", "small", "regular" or "large".
struct ControlSizeKey {
    using Value = std::string;
    static Value defaultValue() { return "regular"; }
};

/// Whether a subtree is shown light or dark.
enum class ColorScheme { light, dark };

struct ColorSchemeKey {
    using Value = ColorScheme;
    static Value defaultValue() { return ColorScheme::light; }
};

/// How active the window of a view is: `key` (the key window), `active` (the main window, or a
/// window of the active application's front while another is key), `inactive` (anything else).
enum class ControlActiveState { key, active, inactive };

/// The activity of the hosting view's window; `inactive` outside every window.
struct ControlActiveStateKey {
    using Value = ControlActiveState;
    static Value defaultValue() { return ControlActiveState::inactive; }
};

/// The system's accessibility setting that asks for reduced motion.
struct AccessibilityReduceMotionKey {
    using Value = bool;
    static Value defaultValue() { return false; }
};

/// Opens a URL as the system would; without a handler it opens nothing. Never equal to another, so
/// a new action always reaches its readers.
struct OpenURLAction {
    std::function<void(const URL&)> handler;
    void operator()(const URL& url) const {
        if (handler) {
            handler(url);
        }
    }
};

} // namespace platform::ui::declarative
