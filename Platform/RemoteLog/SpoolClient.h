#pragma once

#include "Platform/Coding/Value.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::remotelog {

/// The local stand-in of the remote log and crash-reporting clients: every record becomes one
/// JSON line appended to `<spool directory>/<name>.jsonl`, where an uploader (or a person) can
/// read it. The spool directory is `$FERNE_SPOOL_DIR` when set to an absolute path, otherwise
/// `$XDG_STATE_HOME/ferne/spool`; both are read each time a batch is written. Directories are made
/// 0700, the file 0600. A file that would grow past `maximumFileSize` is first renamed to
/// `<name>.jsonl.1` (replacing an older one), so a spool holds at most twice that.
///
/// Appending costs the caller a queue push: the client's writer thread formats the records and
/// writes them in arrival order, in batches. It wakes for the first record of a batch and gathers
/// for `Options::batchDelay` (less when `Options::batchRecords` are waiting or a flush is asked
/// for), then checks the file once (another writer may have rotated or removed it) and writes the
/// whole lines with one `write` on a descriptor opened with O_APPEND, so that lines from several
/// processes do not interleave. A caller that gets `Options::maximumPendingRecords` ahead of the
/// writer waits for it, which bounds memory without losing records.
///
/// `flush` returns once every record appended before it is written (or dropped); `flushAll` does
/// so for every client of the process and runs at `exit`. A process that ends otherwise (`_exit`,
/// a fatal signal) loses the records not yet written: at most one batch delay's worth.
///
/// Nothing here throws or writes to standard error: a line that cannot be made or written is
/// dropped and counted.
class SpoolClient {
public:
    static constexpr std::uintmax_t defaultMaximumFileSize = 8 * 1024 * 1024;

    struct Options {
        std::chrono::steady_clock::duration batchDelay = std::chrono::milliseconds(20);
        std::size_t batchRecords = 512;
        std::size_t maximumPendingRecords = 2048;

        /// The defaults, with `batchDelay` from `$FERNE_SPOOL_BATCH_DELAY_MS` when that is a
        /// whole number of milliseconds.
        static Options fromEnvironment();
    };

    /// Makes a record on the writer thread, so that the caller pays for neither the tree nor its
    /// text. It must own what it reads.
    using RecordMaker = std::function<coding::Value()>;

    /// With `Options::fromEnvironment()`.
    explicit SpoolClient(std::string name, std::uintmax_t maximumFileSize = defaultMaximumFileSize);
    SpoolClient(std::string name, std::uintmax_t maximumFileSize, Options options);
    /// Writes what is pending first.
    ~SpoolClient();
    SpoolClient(const SpoolClient&) = delete;
    SpoolClient& operator=(const SpoolClient&) = delete;

    /// Appends the record as compact JSON with sorted keys.
    void append(coding::Value record) noexcept;
    void append(RecordMaker makeRecord) noexcept;
    /// Appends one JSON text; raw line breaks in it (whitespace between tokens) become blanks and
    /// invalid UTF-8 becomes U+FFFD.
    void append(std::string_view json) noexcept;

    /// Waits until every record appended before the call is written or dropped.
    void flush() noexcept;
    /// `flush` of every client of the process.
    static void flushAll() noexcept;

    const std::string& name() const { return name_; }
    /// The file the next line goes to.
    std::filesystem::path path() const;
    /// Lines dropped so far because they could not be made or written.
    std::uint64_t droppedLineCount() const;

    static std::filesystem::path spoolDirectory();

private:
    struct State;

    std::string name_;
    std::uintmax_t maximumFileSize_;
    std::unique_ptr<State> state_;
};

} // namespace platform::remotelog
