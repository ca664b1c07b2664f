#pragma once

#include <filesystem>
#include <vector>

namespace platform::xdg {

/// The user's home directory: $HOME when absolute, else the password database entry.
std::filesystem::path homeDirectory();

/// The XDG base directories. A variable that is unset, empty or not an absolute path is ignored,
/// as the XDG base-directory rules require, and the default is used.
std::filesystem::path stateHome();  // $XDG_STATE_HOME, default ~/.local/state
std::filesystem::path dataHome();   // $XDG_DATA_HOME, default ~/.local/share
std::filesystem::path configHome(); // $XDG_CONFIG_HOME, default ~/.config
/// $XDG_DATA_DIRS (absolute entries only), default /usr/local/share:/usr/share.
std::vector<std::filesystem::path> dataDirs();

} // namespace platform::xdg
