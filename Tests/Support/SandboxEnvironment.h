#pragma once

// The environment of a test or benchmark that runs the signed executables of the build for real:
// private user directories, and the development CA that signed them as the root peers are checked
// against.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

/// The root certificate of the development CA that signed the build, as `ferne-sign root` (the
/// executable at `ferneSign`) reports it with the environment the build had: call it before
/// `useSandboxDirectories` changes that environment. Throws when the tool fails.
inline std::string developmentSigningRoot(const std::string& ferneSign) {
    const std::string command = "'" + ferneSign + "' root";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    char buffer[4096] = {};
    const bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    if (::pclose(pipe) != 0 || !got)
        throw std::runtime_error(command + " failed");
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

/// Points this process and its children at user directories under `root` (runtime directory
/// `run`, 0700; `data`, `state`, `config`), makes `signingRoot` the certificate peers are checked
/// against, and drops any spool directory override, so that spools land under `state`.
inline void useSandboxDirectories(const std::filesystem::path& root, const std::string& signingRoot) {
    namespace fs = std::filesystem;
    const auto runtime = root / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("FERNE_CODESIGN_ROOT_CERT", signingRoot.c_str(), 1);
    ::unsetenv("FERNE_SPOOL_DIR");
}

} // namespace testsupport
