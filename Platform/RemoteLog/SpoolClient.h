#pragma once

#include "Platform/Coding/Value.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform::remotelog {

/// The local stand-in of the remote log and crash-reporting clients: every record becomes one
/// JSON line appended to `<spool directory>/<name>.jsonl`, where an uploader (or a person) can
/// read it. The spool directory is `$FERNE_SPOOL_DIR` when set to an absolute path, otherwise
/// `$XDG_STATE_HOME/ferne/spool`; both are read at every append. Directories are made 0700, the
/// file 0600. A file that would grow past `maximumFileSize` is first renamed to
/// `<name>.jsonl.1` (replacing an older one), so a spool holds at most twice that.
///
/// Each line is one `write` on a descriptor opened with O_APPEND, so lines from several threads
/// or processes do not interleave. `append` never throws and never writes to standard error: a
/// line that cannot be written is dropped and counted.
class SpoolClient {
public:
    static constexpr std::uintmax_t defaultMaximumFileSize = 8 * 1024 * 1024;

    explicit SpoolClient(std::string name, std::uintmax_t maximumFileSize = defaultMaximumFileSize);
    ~SpoolClient();
    SpoolClient(const SpoolClient&) = delete;
    SpoolClient& operator=(const SpoolClient&) = delete;

    /// Appends the record as compact JSON with sorted keys.
    void append(const coding::Value& record) noexcept;
    /// Appends one JSON text; raw line breaks in it (whitespace between tokens) become blanks and
    /// invalid UTF-8 becomes U+FFFD.
    void append(std::string_view json) noexcept;

    const std::string& name() const { return name_; }
    /// The file the next line goes to.
    std::filesystem::path path() const;
    /// Lines dropped so far because they could not be written.
    std::uint64_t droppedLineCount() const;

    static std::filesystem::path spoolDirectory();

private:
    struct State;

    std::string name_;
    std::uintmax_t maximumFileSize_;
    std::unique_ptr<State> state_;
};

} // namespace platform::remotelog
