/*
 * Gives a test a private directory and whole-file read and write helpers; paths taken from the
 * directory are good only while its object lives.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testsupport {

/// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at scope exit.
class TemporaryDirectory {
public:
    TemporaryDirectory() : TemporaryDirectory(defaultParent()) {}
    /// A fresh directory in `parent`.
    explicit TemporaryDirectory(const std::filesystem::path& parent) {
        // mkdtemp replaces the six X's in place, so it needs a writable string, which then holds
        // the real name. It creates only this last component: `parent` must exist already.
        std::string pattern = (parent / "ferne-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TemporaryDirectory() {
        // An exception leaving a destructor would end the program, so a failed removal is ignored.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // An absolute `relative` replaces the directory instead of being appended to it.
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    static std::filesystem::path defaultParent() {
        const char* base = std::getenv("TMPDIR");
        // A TMPDIR that is set but empty counts as unset.
        return base && *base ? base : "/tmp";
    }

    std::filesystem::path path_;
};

// A file that cannot be opened reads as "".
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

} // namespace testsupport
