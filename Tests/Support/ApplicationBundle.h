#pragma once

// The application bundle the broker lives in (Packaging/FerneApp), as tests and benchmarks lay it
// out in a temporary directory.

#include <filesystem>
#include <string>

namespace testsupport {

/// Contents/Info.plist of Ferne.app: the identifier its registration goes by and the build
/// timestamp the broker compares with its own.
/// The application's Info.plist, its dictionary ending with `entries` (plist XML as it stands).
inline std::string ferneInfoPlistWith(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.veltra.ferne</string>"
           "<key>CFBundleExecutable</key><string>Ferne</string>"
           "<key>CFBundleName</key><string>Ferne</string>" +
           entries + "</dict></plist>\n";
}

inline std::string ferneInfoPlist(const std::string& buildTimestamp) {
    return ferneInfoPlistWith("<key>VTRBuildTimestamp</key><string>" + buildTimestamp + "</string>");
}

/// Copies a signed executable of the build together with its detached signature (`<path>.sig`).
inline void copySignedExecutable(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::copy_file(from.string() + ".sig", to.string() + ".sig", fs::copy_options::overwrite_existing);
}

} // namespace testsupport
