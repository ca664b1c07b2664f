#pragma once

#include "Platform/Coding/Value.h"
#include "Platform/Foundation/URL.h"
#include "Platform/URLLoading/URLSession.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace platform::remotelog {

/// What `SpoolClient::append(text, make)` takes: a maker that appends its record's JSON text to
/// the batch's text it is given, from the copy of the appended text.
template <typename Make>
concept RecordWriter =
    std::is_nothrow_move_constructible_v<Make> && std::is_invocable_v<Make&, std::string&, std::string_view>;

/// The spool under the remote log and crash-reporting clients: every record becomes one JSON line
/// appended to `<spool directory>/<name>.jsonl`, the open batch. The spool directory is
/// `$FERNE_SPOOL_DIR` when set to an absolute path, otherwise `$XDG_STATE_HOME/ferne/spool`; both
/// are read each time a batch is written. Directories are made 0700, files 0600, and no file of the
/// spool is opened through a symbolic link.
///
/// A batch is sealed (moved to `<name>.batches/<time>-<pid>.jsonl`) before the line that would grow
/// it past `maximumFileSize`, at `seal`, and, while an upload is set, once its first line is
/// `Options::uploadInterval` old. Sealed batches wait there for the upload, oldest first, one
/// request at a time: a POST of the batch's records as one JSON array, removed when the server
/// answers 2xx, or 400, 413 or 422, which condemn the batch itself (no retry changes them: its
/// lines count as dropped). Any other outcome (401, 403, 404, 408, 429, 5xx and every other status
/// blame the intake or its settings, not the batch; a failed connection, or an upload still
/// unfinished after `Options::uploadTimeout`) keeps the batch and retries after
/// `Options::retryDelay`, doubling up to five minutes. Without an
/// upload the batches only stay on disk. Either way the sealed batches hold at most
/// `Options::maximumSpoolSize` bytes: past that the oldest are removed and their lines counted as
/// dropped. Batches left by an earlier process are uploaded by the next one that sets an upload.
///
/// Appending costs the caller a queue push: the client's writer thread formats the records and
/// writes them in arrival order, in batches. It wakes for the first record of a batch and gathers
/// for `Options::batchDelay` (less when `Options::batchRecords` are waiting or a flush is asked
/// for), then checks the file once (another writer may have sealed or removed it) and writes the
/// whole lines with one `write` on a descriptor opened with O_APPEND, so that lines from several
/// processes do not interleave. A caller that gets `Options::maximumPendingRecords` ahead of the
/// writer waits for it, which bounds memory without losing records.
///
/// `flush` returns once every record appended before it is written (or dropped); `flushAll` does
/// so for every client of the process and runs at `exit`. A process that ends otherwise (`_exit`,
/// a fatal signal) loses the records not yet written: at most one batch delay's worth.
///
/// Nothing here throws or writes to standard error: a line that cannot be made, written or
/// uploaded is dropped and counted.
class SpoolClient {
public:
    static constexpr std::uintmax_t defaultMaximumFileSize = 1024 * 1024;

    struct Options {
        std::chrono::steady_clock::duration batchDelay = std::chrono::milliseconds(20);
        std::size_t batchRecords = 512;
        std::size_t maximumPendingRecords = 2048;
        /// The sealed batches' bound in bytes.
        std::uintmax_t maximumSpoolSize = 16 * 1024 * 1024;
        /// How old the open batch may grow while an upload is set.
        std::chrono::steady_clock::duration uploadInterval = std::chrono::seconds(5);
        /// The first wait after a failed upload.
        std::chrono::steady_clock::duration retryDelay = std::chrono::seconds(1);
        /// How long one upload may take in all; a slower one is cancelled and counts as failed, so
        /// that a server that trickles its answer does not hold the one upload slot.
        std::chrono::steady_clock::duration uploadTimeout = std::chrono::minutes(5);

        /// The defaults, with `batchDelay` from `$FERNE_SPOOL_BATCH_DELAY_MS` when that is a
        /// whole number of milliseconds.
        static Options fromEnvironment();
    };

    /// Where sealed batches go: `endpoint` gets each as a POST with `headers` (a token, say) and
    /// "Content-Type: application/json" through `session`.
    struct Upload {
        platform::URL endpoint;
        platform::HTTPHeaderFields headers;
        std::shared_ptr<platform::URLSession> session;
    };

    /// Makes a record on the writer thread, so that the caller pays for neither the tree nor its
    /// text. It must own what it reads. A null record (a maker that filters its record out) writes
    /// nothing.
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
    /// Appends the record that `make` writes on the writer thread: it is given the batch's text and
    /// the copy of `text`, and appends the record's JSON text (or nothing, to write no record). The
    /// text is copied and `make` moved into blocks of memory that the client reuses from batch to
    /// batch, so that appending allocates nothing once the first batches have passed, and nothing
    /// of the caller's is freed on the writer thread.
    template <RecordWriter Make>
    void append(std::string_view text, Make make) noexcept {
        static_assert(alignof(Make) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        append(text, &make, placedMaker<Make>);
    }

    /// Starts uploading sealed batches (those of earlier processes too) at once, without the wait
    /// of earlier failures, or with nothing stops it after the request in flight.
    void setUpload(std::optional<Upload> upload) noexcept;
    /// Whether an upload is set.
    bool hasUpload() const;
    /// The wait before the next upload attempt: none after a delivery or a new upload setting,
    /// `Options::retryDelay` after one failure, doubled by each further failure up to five minutes.
    std::chrono::steady_clock::duration retryDelay() const;

    /// Removes every record of the spool not sent yet: those appended before the call, the open
    /// batch and the sealed batches (a request in flight goes on, but its batch is not retried).
    /// What was purged does not count as dropped.
    void purge() noexcept;

    /// Waits until every record appended before the call is written or dropped.
    void flush() noexcept;
    /// `flush`, then seals the open batch, which an upload then sends next; waits for both.
    void seal() noexcept;
    /// `flush` of every client of the process.
    static void flushAll() noexcept;

    const std::string& name() const { return name_; }
    /// The file the next line goes to.
    std::filesystem::path path() const;
    /// Lines dropped so far because they could not be made, written or kept.
    std::uint64_t droppedLineCount() const;
    /// Sealed batches removed unsent to keep the spool within `Options::maximumSpoolSize`, or
    /// refused by the server.
    std::uint64_t droppedBatchCount() const;
    /// Where the sealed batches wait.
    std::filesystem::path batchDirectory() const;

    struct DropCounts {
        std::uint64_t lines = 0;
        std::uint64_t batches = 0;
        friend bool operator==(const DropCounts&, const DropCounts&) = default;
    };
    /// Called with `droppedLineCount` and `droppedBatchCount` whenever they have changed, on the
    /// client's writer thread and outside its locks. It must return soon and must not append to
    /// this client (the writer would wait for itself). A later call replaces it.
    void setDropObserver(std::function<void(DropCounts)> observer) noexcept;

    static std::filesystem::path spoolDirectory();

    /// How a maker of `append(text, make)` is moved, called and destroyed where it is kept.
    struct PlacedMaker {
        std::size_t size;
        std::size_t alignment;
        void (*moveInto)(void* to, void* from) noexcept;
        /// Appends the record's JSON text to `out`, or nothing.
        void (*write)(void* maker, std::string& out, std::string_view text);
        void (*destroy)(void* maker) noexcept;
    };

private:
    struct State;

    template <typename Make>
    static constexpr PlacedMaker placedMaker{
        sizeof(Make), alignof(Make),
        [](void* to, void* from) noexcept { ::new (to) Make(std::move(*static_cast<Make*>(from))); },
        [](void* maker, std::string& out, std::string_view text) { (*static_cast<Make*>(maker))(out, text); },
        [](void* maker) noexcept { static_cast<Make*>(maker)->~Make(); }};

    void append(std::string_view text, void* maker, const PlacedMaker& kind) noexcept;

    std::string name_;
    std::uintmax_t maximumFileSize_;
    std::shared_ptr<State> state_; // shared with the completion of an upload in flight
};

} // namespace platform::remotelog
