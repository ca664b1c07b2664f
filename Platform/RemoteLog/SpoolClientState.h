#pragma once

// The state behind a `SpoolClient`, shared by its three sources:
//   SpoolClient.cpp   the public face: options, construction, the live-client registry for
//                     `flushAll`, and the calls that hand records and settings to the state;
//   SpoolWriter.cpp   the queue and the writer thread: records gathered into batches, made into
//                     lines and written to the open batch;
//   SpoolBatches.cpp  the sealed batches on disk: sealing, the byte bound, purging and the upload.
//
// Who guards what: everything from `mutex` down to `writer` is shared between the appending
// threads, the writer thread and an upload's completion, and is touched only under `mutex`
// (`wake` and `progress` are its condition variables), except `spare`, which only the writer
// touches. The fields under "The writer's own" are touched only by the writer thread (and by
// `stop` once that thread has ended). `dropped` and
// `droppedBatches` are atomics that any thread adds to. `name`, `maximumFileSize` and `options`
// never change. No lock is held across file I/O, an upload call or the drop observer.

#include "Platform/Foundation/Mutex.h"
#include "Platform/Foundation/ThreadSafety.h"
#include "Platform/RemoteLog/SpoolClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace platform::remotelog {

namespace fs = std::filesystem;

struct SpoolClient::State : std::enable_shared_from_this<SpoolClient::State> {
    /// A maker of `append(text, make)` with its text, both kept in the client's blocks; the
    /// maker is destroyed with the record, its memory given back with the batch.
    class Placed {
    public:
        Placed(void* maker, const PlacedMaker& kind, std::string_view text)
            : maker_(maker), kind_(&kind), text_(text) {}
        Placed(Placed&& other) noexcept
            : maker_(std::exchange(other.maker_, nullptr)), kind_(other.kind_), text_(other.text_) {}
        Placed& operator=(Placed&& other) noexcept {
            if (this != &other) {
                reset();
                maker_ = std::exchange(other.maker_, nullptr);
                kind_ = other.kind_;
                text_ = other.text_;
            }
            return *this;
        }
        ~Placed() { reset(); }

        void writeTo(std::string& out) const { kind_->write(maker_, out, text_); }

    private:
        void reset() noexcept {
            if (maker_)
                kind_->destroy(std::exchange(maker_, nullptr));
        }
        void* maker_;
        const PlacedMaker* kind_;
        std::string_view text_;
    };

    using Record = std::variant<coding::Value, RecordMaker, std::string, Placed>;

    /// Memory for placed records: filled by appenders under `mutex` beside `pending`, handed to
    /// the writer with the batch and given back once the batch's records are gone.
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t size = 0;
    };
    struct Blocks {
        std::vector<Block> inUse; // the last one is being filled
        std::size_t used = 0;     // of the last one
    };
    static constexpr std::size_t blockSize = 64 * 1024;
    /// Blocks kept for later batches; more are freed.
    static constexpr std::size_t keptFreeBlocks = 8;

    State(std::string name, std::uintmax_t maximumFileSize, Options options)
        : name(std::move(name)), maximumFileSize(maximumFileSize), options(options) {}

    const std::string name;
    const std::uintmax_t maximumFileSize;
    const Options options;
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> droppedBatches{0};

    // Shared between the appending threads and the writer, under `mutex`.
    platform::Mutex mutex;
    std::condition_variable wake;     // the writer waits here for records, a flush or the end
    std::condition_variable progress; // flushers and appenders that are too far ahead wait here
    // Declared before the records, which are destroyed first.
    Blocks pendingBlocks FERNE_GUARDED_BY(mutex);          // what the records in `pending` are placed in
    std::vector<Block> freeBlocks FERNE_GUARDED_BY(mutex); // given back by the writer
    Blocks writingBlocks FERNE_GUARDED_BY(mutex);          // the writer's, with the batch it writes
    std::vector<Record> pending FERNE_GUARDED_BY(mutex);
    /// The writer's emptied batch, handed back to `pending` at the next swap so that appending
    /// reuses its capacity instead of growing a new vector for every batch. Writer only.
    std::vector<Record> spare;
    std::uint64_t appended FERNE_GUARDED_BY(mutex) = 0;    // records ever queued
    std::uint64_t written FERNE_GUARDED_BY(mutex) = 0;     // of those, written or dropped
    std::uint64_t flushTarget FERNE_GUARDED_BY(mutex) = 0; // a flush waits until `written` reaches it
    // Seals asked by flushes and seals done: a seal asked while the writer is sealing is done by
    // the next pass, which takes the records appended before it.
    std::uint64_t sealsAsked FERNE_GUARDED_BY(mutex) = 0;
    std::uint64_t sealsDone FERNE_GUARDED_BY(mutex) = 0;
    bool stopping FERNE_GUARDED_BY(mutex) = false;
    std::optional<Upload> upload FERNE_GUARDED_BY(mutex);
    bool uploadInFlight FERNE_GUARDED_BY(mutex) = false;
    bool mayHaveBatches FERNE_GUARDED_BY(mutex) = false; // sealed batches may wait for the upload
    fs::path uploading FERNE_GUARDED_BY(mutex);          // the batch in flight, which the bound leaves alone
    std::chrono::steady_clock::time_point retryAt FERNE_GUARDED_BY(mutex){};
    std::chrono::steady_clock::duration backoff FERNE_GUARDED_BY(mutex){};
    std::uint64_t uploadGeneration FERNE_GUARDED_BY(mutex) =
        0; // a new upload setting starts afresh, whatever is in flight
    std::shared_ptr<URLSessionTask>
        uploadTask FERNE_GUARDED_BY(mutex); // the request in flight until it is cancelled or ends
    std::chrono::steady_clock::time_point uploadDeadline FERNE_GUARDED_BY(mutex){}; // when it is cancelled
    std::function<void(DropCounts)> dropObserver FERNE_GUARDED_BY(mutex);
    // Started under `mutex` by the first append or upload; joined by `stop` once `stopping` is set,
    // when no one starts it any more.
    std::thread writer;

    // The writer's own.
    static constexpr std::size_t writeChunk = 64 * 1024;
    static constexpr std::size_t maximumLineBuffer = 1024 * 1024;
    std::string lineBuffer; // kept from batch to batch up to `maximumLineBuffer`
    int fd = -1;
    fs::path openPath;
    dev_t device = 0;
    ino_t inode = 0;
    /// When this writer first wrote to the open batch; the age that seals it while uploading.
    std::optional<std::chrono::steady_clock::time_point> openSince;
    DropCounts observedDrops; // what the drop observer was last told

    /// Enough records to write at once, or so many that appending waits for them.
    bool batchIsFull() const FERNE_REQUIRES(mutex) {
        return pending.size() >= std::min(options.batchRecords, options.maximumPendingRecords);
    }

    void startWriter() FERNE_REQUIRES(mutex);
    /// Queues the record that `makeRecord` returns, called under `mutex` once there is room.
    template <typename MakeRecord>
    void enqueueWith(MakeRecord&& makeRecord);
    void enqueue(Record record) {
        enqueueWith([&] { return std::move(record); });
    }
    /// Queues the maker of `append(text, make)` with a copy of its text, both placed in
    /// `pendingBlocks`.
    void enqueuePlaced(std::string_view text, void* maker, const PlacedMaker& kind);
    /// Room in `pendingBlocks`.
    void* place(std::size_t size, std::size_t alignment) FERNE_REQUIRES(mutex);
    /// Gives the written batch's blocks back.
    void recycleWritingBlocks() FERNE_REQUIRES(mutex);
    void flush(bool sealing);
    void stop();
    void run();
    /// When the writer has upload work to do next.
    std::optional<std::chrono::steady_clock::time_point> nextUploadWork() const FERNE_REQUIRES(mutex);
    void writeBatch(std::vector<Record>& batch);
    bool openFile(const fs::path& file);
    /// Writes whole lines to the open batch (or counts them as dropped).
    void writeOut(const fs::path& file, std::string_view lines, std::size_t lineCount);
    fs::path currentFile() const { return spoolDirectory() / (name + ".jsonl"); }
    fs::path batches() const { return spoolDirectory() / (name + ".batches"); }
    void seal();
    void keepWithinBound();
    void startUpload(const std::shared_ptr<State>& self);
    void uploadFinished(const fs::path& batch, int status, std::uint64_t generation);
    /// Cancels the request in flight once it is past its deadline (`mutex` released meanwhile).
    void cancelLateUpload() FERNE_REQUIRES(mutex);
    /// Tells the drop observer of changed counts (`mutex` released meanwhile).
    void observeDrops() FERNE_REQUIRES(mutex);
    void purge();
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

template <typename MakeRecord>
void SpoolClient::State::enqueueWith(MakeRecord&& makeRecord) {
    platform::UniqueLock lock(mutex);
    lock.wait(progress, [&]() FERNE_REQUIRES(mutex) {
        return appended - written < options.maximumPendingRecords || stopping;
    });
    if (stopping) {
        ++dropped;
        return;
    }
    startWriter();
    pending.push_back(makeRecord());
    ++appended;
    // The writer waits for a batch's first record, and for the one that fills it; the others join
    // the gathering batch without a wake-up (the writer checks for a full batch before it waits).
    if (pending.size() == 1 ||
        pending.size() == std::min(options.batchRecords, options.maximumPendingRecords))
        wake.notify_one();
}

namespace detail {

/// Makes every missing directory of `directory` owner-only.
bool makeDirectories(const fs::path& directory);

} // namespace detail

} // namespace platform::remotelog
