#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform::appkit {

/// A launched application.
struct RunningApplication {
    pid_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    URL bundleURL;
    URL executableURL;
};

/// How to open an application. It has no options: every application opens as `openApplication`
/// describes.
struct OpenConfiguration {};

/// The workspace: where applications are registered and how they are opened.
///
/// Registration is a desktop entry (`*.desktop`) in an `applications` folder of the XDG data
/// directories ($XDG_DATA_HOME first, then $XDG_DATA_DIRS in order) whose [Desktop Entry] group
/// names the application bundle:
///
///     [Desktop Entry]
///     Type=Application
///     Name=Ferne
///     Exec=/opt/Ferne.app/Contents/MacOS/ferne
///     X-Ferne-Bundle-Identifier=com.example.ferne
///     X-Ferne-Bundle-Path=/opt/Ferne.app
///
/// An entry with Hidden=true is ignored, and an entry shadows entries of the same file name in
/// folders of lower precedence, as the desktop entry rules have it.
class Workspace {
public:
    using OpenCompletion = std::function<void(std::optional<RunningApplication> application,
                                              std::shared_ptr<const Error> error)>;
    /// Whether the URL was handed to the desktop's opener; the error when it was not.
    using OpenURLCompletion = std::function<void(std::shared_ptr<const Error> error)>;

    /// The desktop's URL opener: the XDG one, by absolute path.
    static constexpr const char* defaultURLOpener = "/usr/bin/xdg-open";

    /// The process's workspace, over the XDG data directories.
    static Workspace& shared();
    /// A workspace over explicit `applications` folders, highest precedence first.
    explicit Workspace(std::vector<std::filesystem::path> applicationFolders,
                       std::filesystem::path urlOpener = defaultURLOpener);

    /// The folders searched by the shared workspace: "<dir>/applications" for each XDG data dir.
    static std::vector<std::filesystem::path> defaultApplicationFolders();

    /// The URL of the registered application bundle with this identifier; nullopt when none is
    /// registered or the registered bundle directory does not exist.
    std::optional<URL> urlForApplicationWithBundleIdentifier(std::string_view bundleIdentifier) const;

    /// The bundle of the application that opens `url` by default: the first desktop entry named for
    /// "x-scheme-handler/<scheme>" under [Default Applications] in the association files
    /// (`mimeapps.list`; the shared workspace reads $XDG_CONFIG_HOME's, then each applications
    /// folder's, the first file that names the scheme decides) that registers an existing bundle
    /// (X-Ferne-Bundle-Path). Nullopt when none does, as on a desktop without a default browser.
    std::optional<URL> urlForApplicationToOpenURL(const URL& url) const;
    /// The association files read by `urlForApplicationToOpenURL`, highest precedence first; by
    /// default "mimeapps.list" in each applications folder.
    void setAssociationFiles(std::vector<std::filesystem::path> files) {
        associationFiles_ = std::move(files);
    }

    /// Opens the application bundle at `applicationURL`. When a process of this user already runs
    /// its executable `Contents/MacOS/<CFBundleExecutable>` (the same file, through /proc), that
    /// process is the answer and nothing is started. Otherwise the executable is spawned by absolute
    /// path (no shell, no PATH search) with no arguments, in a new session, in "/", with standard
    /// streams on /dev/null, default signal handling, and no descriptor of ours; the child is reaped
    /// through a wait on its pidfd when it exits, with no thread waiting for it. The completion runs
    /// once, on a thread of the shared pool, with the running application or the error. Opening does
    /// not wait for the application to finish starting.
    void openApplication(const URL& applicationURL, const OpenConfiguration& configuration,
                         OpenCompletion completionHandler) const;

    /// Opens an http or https `url` in the user's browser: the URL opener is spawned by absolute
    /// path with the URL as its one argument, under the rules of `openApplication` (no shell, no
    /// descriptor of ours, a new session, reaped through its pidfd). Other schemes are refused, as
    /// the opener would hand them to whatever claims them. The completion runs once, on a thread of
    /// the shared pool, when the opener has started or could not be.
    void open(const URL& url, OpenURLCompletion completionHandler) const;

private:
    std::vector<std::filesystem::path> applicationFolders_;
    std::filesystem::path urlOpener_;
    std::vector<std::filesystem::path> associationFiles_;
};

} // namespace platform::appkit
