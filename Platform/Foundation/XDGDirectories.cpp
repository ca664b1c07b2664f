/*
 * Resolves the home and XDG directories from the environment, read anew on each call, with fixed
 * fallbacks. The single directories go through baseDirectory, which asks homeDirectory only when
 * the variable gives no absolute path.
 */
#include "Platform/Foundation/XDGDirectories.h"

#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

namespace platform::xdg {
namespace {

std::filesystem::path absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails here too, as its first character is the terminator. The empty path
    // returned tells callers to use their fallback.
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return value;
}

std::filesystem::path baseDirectory(const char* variable, const char* defaultRelativeToHome) {
    if (auto path = absoluteFromEnvironment(variable); !path.empty()) {
        return path;
    }
    return homeDirectory() / defaultRelativeToHome;
}

} // namespace

std::filesystem::path homeDirectory() {
    if (auto home = absoluteFromEnvironment("HOME"); !home.empty()) {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit to report. The entry's strings live in this buffer, so
    // pw_dir must be copied into the returned path before the function ends.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* result = nullptr;
    // A return of 0 with a null result means that the user has no entry.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        return result->pw_dir;
    }
    return "/";
}

std::filesystem::path stateHome() {
    return baseDirectory("XDG_STATE_HOME", ".local/state");
}
std::filesystem::path dataHome() {
    return baseDirectory("XDG_DATA_HOME", ".local/share");
}
std::filesystem::path configHome() {
    return baseDirectory("XDG_CONFIG_HOME", ".config");
}

std::vector<std::filesystem::path> dataDirs() {
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::string_view text = (value != nullptr && value[0] != '\0') ? value : "/usr/local/share:/usr/share";
    std::vector<std::filesystem::path> dirs;
    while (!text.empty()) {
        auto colon = text.find(':');
        auto entry = text.substr(0, colon);
        // "/a:b::/c" yields "/a" and "/c", in that order. The default replaces only an unset or
        // empty variable, so one with relative entries alone yields an empty list.
        if (!entry.empty() && entry.front() == '/') {
            dirs.emplace_back(entry);
        }
        text = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    }
    return dirs;
}

} // namespace platform::xdg
