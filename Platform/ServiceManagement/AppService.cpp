#include "Platform/ServiceManagement/AppService.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Files/FileManager.h"
#include "Platform/Foundation/XDGDirectories.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::servicemanagement {

namespace fs = std::filesystem;

namespace {

/// A value of a desktop entry: no line breaks (they would start a new key).
std::string singleLine(const std::string& text) {
    std::string out;
    for (char c : text)
        out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

/// An Exec argument in double quotes: `"`, backquote, `$` and `\` escaped, and `%` doubled, as the
/// desktop-entry rules require, so that no character of the path reaches a shell or a field code.
std::string quotedExecArgument(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += "\\\\";
            out += c;
            if (c == '\\') // a backslash is a string escape too: it is doubled once more
                out += c;
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

AutostartAppService::AutostartAppService(std::string bundleIdentifier, std::string name, fs::path executable)
    : bundleIdentifier_(std::move(bundleIdentifier)), name_(std::move(name)),
      executable_(std::move(executable)) {
    if (bundleIdentifier_.empty() || bundleIdentifier_ == "." || bundleIdentifier_ == ".." ||
        bundleIdentifier_.find_first_of(std::string("/\0\n", 3)) != std::string::npos)
        throw PosixError(EINVAL, "invalid login item identifier '" + bundleIdentifier_ + "'");
    if (!executable_.is_absolute() || executable_.string().find_first_of("\n\r") != std::string::npos)
        throw PosixError(EINVAL, "invalid login item executable '" + executable_.string() + "'");
}

fs::path AutostartAppService::autostartDirectory() {
    return xdg::configHome() / "autostart";
}

fs::path AutostartAppService::entryPath() const {
    return autostartDirectory() / (bundleIdentifier_ + ".desktop");
}

std::string AutostartAppService::entryText() const {
    return "[Desktop Entry]\nType=Application\nName=" + singleLine(name_) +
           "\nExec=" + quotedExecArgument(executable_.string()) +
           "\nX-Ferne-Bundle-Identifier=" + bundleIdentifier_ + "\n";
}

AppService::Status AutostartAppService::status() const {
    struct stat info {};
    if (::stat(executable_.c_str(), &info) != 0)
        return Status::notFound;
    return ::lstat(entryPath().c_str(), &info) == 0 ? Status::enabled : Status::notRegistered;
}

void AutostartAppService::registerService() {
    auto& files = FileManager::defaultManager();
    files.createDirectory(URL::fileURL(autostartDirectory().string(), true), true);
    const std::string text = entryText();
    writeData(std::vector<std::uint8_t>(text.begin(), text.end()), URL::fileURL(entryPath().string()),
              DataWritingOptions::atomic);
}

void AutostartAppService::unregisterService() {
    const fs::path path = entryPath();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw PosixError(errno, "cannot remove " + path.string());
}

} // namespace platform::servicemanagement
