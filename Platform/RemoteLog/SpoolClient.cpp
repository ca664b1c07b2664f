#include "Platform/RemoteLog/SpoolClient.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Foundation/ByteWords.h"
#include "Platform/Foundation/UTF8.h"
#include "Platform/Foundation/XDGDirectories.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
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
    std::mutex mutex;
    std::condition_variable wake;     // the writer waits here for records, a flush or the end
    std::condition_variable progress; // flushers and appenders that are too far ahead wait here
    // Declared before the records, which are destroyed first.
    Blocks pendingBlocks;          // what the records in `pending` are placed in
    std::vector<Block> freeBlocks; // given back by the writer
    Blocks writingBlocks;          // the writer's, with the batch it writes
    std::vector<Record> pending;
    /// The writer's emptied batch, handed back to `pending` at the next swap so that appending
    /// reuses its capacity instead of growing a new vector for every batch. Writer only.
    std::vector<Record> spare;
    std::uint64_t appended = 0;    // records ever queued
    std::uint64_t written = 0;     // of those, written or dropped
    std::uint64_t flushTarget = 0; // a flush waits until `written` reaches it
    // Seals asked by flushes and seals done: a seal asked while the writer is sealing is done by
    // the next pass, which takes the records appended before it.
    std::uint64_t sealsAsked = 0;
    std::uint64_t sealsDone = 0;
    bool stopping = false;
    std::optional<Upload> upload;
    bool uploadInFlight = false;
    bool mayHaveBatches = false; // sealed batches may wait for the upload
    fs::path uploading;          // the batch in flight, which the bound leaves alone
    std::chrono::steady_clock::time_point retryAt{};
    std::chrono::steady_clock::duration backoff{};
    std::uint64_t uploadGeneration = 0;         // a new upload setting starts afresh, whatever is in flight
    std::shared_ptr<URLSessionTask> uploadTask; // the request in flight until it is cancelled or ends
    std::chrono::steady_clock::time_point uploadDeadline{}; // when it is cancelled
    std::function<void(DropCounts)> dropObserver;
    std::thread writer; // started by the first append or upload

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
    bool batchIsFull() const {
        return pending.size() >= std::min(options.batchRecords, options.maximumPendingRecords);
    }

    void startWriter(); // under `mutex`
    /// Queues the record that `makeRecord` returns, called under `mutex` once there is room.
    template <typename MakeRecord>
    void enqueueWith(MakeRecord&& makeRecord);
    void enqueue(Record record) {
        enqueueWith([&] { return std::move(record); });
    }
    /// Room in `pendingBlocks`, under `mutex`.
    void* place(std::size_t size, std::size_t alignment);
    /// Gives the written batch's blocks back, under `mutex`.
    void recycleWritingBlocks();
    void flush(bool sealing);
    void stop();
    void run();
    /// When the writer has upload work to do next, under `mutex`.
    std::optional<std::chrono::steady_clock::time_point> nextUploadWork() const;
    void writeBatch(std::vector<Record>& batch);
    bool openFile(const fs::path& file);
    void writeOut(const fs::path& file, std::string& lines, std::size_t lineCount);
    fs::path currentFile() const { return spoolDirectory() / (name + ".jsonl"); }
    fs::path batches() const { return spoolDirectory() / (name + ".batches"); }
    void seal();
    void keepWithinBound();
    void startUpload(const std::shared_ptr<State>& self);
    void uploadFinished(const fs::path& batch, int status, std::uint64_t generation);
    /// Cancels the request in flight once it is past its deadline, under `mutex` (released
    /// meanwhile).
    void cancelLateUpload(std::unique_lock<std::mutex>& lock);
    /// Tells the drop observer of changed counts, under `mutex` (released meanwhile).
    void observeDrops(std::unique_lock<std::mutex>& lock);
    void purge();
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

namespace {

/// Makes every missing directory of `directory` owner-only.
bool makeDirectories(const fs::path& directory) {
    std::error_code error;
    if (fs::is_directory(directory, error))
        return true;
    const auto parent = directory.parent_path();
    if (!parent.empty() && parent != directory && !makeDirectories(parent))
        return false;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return fs::is_directory(directory, error);
}

/// Makes `directory` (and what is missing above it) unless it is there as a real directory of ours.
bool makeOwnDirectory(const fs::path& directory) {
    if (!makeDirectories(directory))
        return false;
    struct stat status {};
    return ::lstat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid();
}

/// Reads a regular file without following a symbolic link, handing each chunk read to `take`;
/// false when it is no regular file that can be opened.
template <typename Take>
bool readChunks(const fs::path& file, Take&& take) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (regular) {
        char buffer[65536];
        for (;;) {
            const auto count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            take(std::string_view(buffer, static_cast<std::size_t>(count)));
        }
    }
    ::close(fd);
    return regular;
}

/// The whole contents of a regular file, read without following a symbolic link.
std::optional<std::string> readBatch(const fs::path& file) {
    std::string contents;
    if (!readChunks(file, [&](std::string_view chunk) { contents.append(chunk); }))
        return std::nullopt;
    return contents;
}

/// Counted a chunk at a time: a batch dropped unsent is not held in memory to count its lines.
std::uint64_t lineCount(const fs::path& file) {
    std::uint64_t lines = 0;
    readChunks(file, [&](std::string_view chunk) {
        lines += static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    });
    return lines;
}

/// The sealed batches, oldest first (their names begin with the sealing time, zero-padded).
std::vector<fs::path> sealedBatches(const fs::path& directory) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".jsonl")
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

/// A batch's lines as one JSON array.
std::string uploadBody(const std::string& lines) {
    std::string body = "[";
    std::size_t start = 0;
    while (start < lines.size()) {
        auto end = lines.find('\n', start);
        if (end == std::string::npos)
            end = lines.size();
        if (end > start) {
            if (body.size() > 1)
                body.push_back(',');
            body.append(lines, start, end - start);
        }
        start = end + 1;
    }
    body.push_back(']');
    return body;
}

/// Hands an upload's outcome (the HTTP status, 0 without a response) back to its spool.
class UploadDelegate final : public URLSessionTaskDelegate {
public:
    UploadDelegate(std::function<void(int)> finished) : finished_(std::move(finished)) {}
    bool respondsTo(TaskDelegateMessage message) const override {
        return message == TaskDelegateMessage::didCompleteWithError;
    }
    void didCompleteWithError(URLSession&, URLSessionTask& task, std::exception_ptr error) override {
        const auto* http = error ? nullptr : asHTTPResponse(task.response());
        finished_(http ? http->statusCode() : 0);
    }

private:
    std::function<void(int)> finished_;
};

/// The live clients, for `flushAll`.
struct Registry {
    std::mutex mutex;
    std::vector<SpoolClient*> clients;
};

Registry& registry() {
    // Never destroyed: clients held by other statics may go away after it would.
    static auto* instance = new Registry;
    return *instance;
}

/// Whether the text is ASCII without NUL or raw line breaks, as the JSON writer's compact text of
/// ASCII strings always is; checked eight bytes at a time.
bool isPlainLine(std::string_view text) {
    using namespace bytewords;
    std::size_t i = 0;
    for (; i + sizeof(Word) <= text.size(); i += sizeof(Word)) {
        const auto word = load(text.data() + i);
        if (nonASCII(word) | below(word, 1) | equalTo(word, '\n') | equalTo(word, '\r'))
            return false;
    }
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                       [](char c) { return c != '\n' && c != '\r' && c > 0; });
}

/// Makes the text appended to `lines` from `start` on one line of the spool: raw line breaks
/// blanked, valid UTF-8, ending in a line break, so that a reader can parse every line.
void completeLine(std::string& lines, std::size_t start) {
    // The common line (ASCII without raw line breaks: the JSON writer escapes those in strings)
    // stays as it is.
    if (!isPlainLine(std::string_view(lines).substr(start))) {
        auto line = replacingInvalidUTF8(std::string_view(lines).substr(start));
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::replace(line.begin(), line.end(), '\r', ' ');
        lines.replace(start, std::string::npos, line);
    }
    lines.push_back('\n');
}

void appendJSONLine(std::string& lines, const coding::Value& record) {
    using Formatting = coding::JSONEncoder::OutputFormatting;
    const auto start = lines.size();
    coding::JSONEncoder::write(lines, record, Formatting::sortedKeys | Formatting::withoutEscapingSlashes);
    completeLine(lines, start);
}

} // namespace

void SpoolClient::State::startWriter() {
    if (!writer.joinable())
        writer = std::thread([this] {
            pthread_setname_np(pthread_self(), "spool-writer");
            run();
        });
}

template <typename MakeRecord>
void SpoolClient::State::enqueueWith(MakeRecord&& makeRecord) {
    std::unique_lock lock(mutex);
    progress.wait(lock, [&] { return appended - written < options.maximumPendingRecords || stopping; });
    if (stopping) {
        ++dropped;
        return;
    }
    startWriter();
    pending.push_back(makeRecord());
    ++appended;
    // The writer waits for a batch's first record only; later ones join the gathering batch.
    if (pending.size() == 1 || batchIsFull())
        wake.notify_one();
}

void* SpoolClient::State::place(std::size_t size, std::size_t alignment) {
    if (!pendingBlocks.inUse.empty()) {
        auto& last = pendingBlocks.inUse.back();
        const auto offset = (pendingBlocks.used + alignment - 1) / alignment * alignment;
        if (offset + size <= last.size) {
            pendingBlocks.used = offset + size;
            return last.bytes.get() + offset;
        }
    }
    Block block;
    if (size <= blockSize && !freeBlocks.empty()) {
        block = std::move(freeBlocks.back());
        freeBlocks.pop_back();
    } else {
        block.size = std::max(size, blockSize);
        block.bytes = std::make_unique_for_overwrite<std::byte[]>(block.size);
    }
    pendingBlocks.inUse.push_back(std::move(block));
    pendingBlocks.used = size;
    return pendingBlocks.inUse.back().bytes.get();
}

void SpoolClient::State::recycleWritingBlocks() {
    for (auto& block : writingBlocks.inUse)
        if (freeBlocks.size() < keptFreeBlocks && block.size == blockSize)
            freeBlocks.push_back(std::move(block));
    writingBlocks.inUse.clear();
    writingBlocks.used = 0;
}

void SpoolClient::State::flush(bool sealing) {
    std::unique_lock lock(mutex);
    if (written == appended && !sealing)
        return;
    if (stopping)
        return;
    startWriter();
    flushTarget = std::max(flushTarget, appended);
    const auto seal = sealing ? ++sealsAsked : 0;
    wake.notify_one();
    const auto target = appended;
    progress.wait(lock, [&] { return (written >= target && sealsDone >= seal) || stopping; });
}

void SpoolClient::State::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    progress.notify_all();
    if (writer.joinable())
        writer.join();
    close();
}

std::optional<std::chrono::steady_clock::time_point> SpoolClient::State::nextUploadWork() const {
    std::optional<std::chrono::steady_clock::time_point> due;
    // Watched with or without an upload setting: a new one waits for the request in flight.
    if (uploadTask)
        due = uploadDeadline;
    if (!upload)
        return due;
    if (openSince)
        due = due ? std::min(*due, *openSince + options.uploadInterval) : *openSince + options.uploadInterval;
    if (!uploadInFlight && mayHaveBatches)
        due = due ? std::min(*due, retryAt) : retryAt;
    return due;
}

void SpoolClient::State::run() {
    const auto self = shared_from_this();
    std::unique_lock lock(mutex);
    for (;;) {
        // Every change of what is due (records, a seal, an upload setting or outcome) notifies
        // under the lock; the loop then looks again, so a wake-up never waits for an old deadline.
        if (!stopping && pending.empty() && sealsDone == sealsAsked) {
            if (const auto due = nextUploadWork())
                wake.wait_until(lock, *due);
            else
                wake.wait(lock);
        }
        if (stopping && pending.empty())
            return;
        if (!pending.empty()) {
            const auto due = std::chrono::steady_clock::now() + options.batchDelay;
            wake.wait_until(lock, due, [&] { return stopping || flushTarget > written || batchIsFull(); });
            std::vector<Record> batch = std::move(spare);
            batch.swap(pending);
            std::swap(writingBlocks, pendingBlocks);
            lock.unlock();
            writeBatch(batch);
            const auto count = batch.size();
            batch.clear(); // the records are freed here, outside the lock
            spare = std::move(batch);
            lock.lock();
            recycleWritingBlocks();
            written += count;
        }
        const auto now = std::chrono::steady_clock::now();
        // The seals asked so far, once the records appended before them are written.
        const auto sealing = written >= flushTarget ? sealsAsked : sealsDone;
        const bool sealNow =
            sealing != sealsDone || (upload && openSince && now >= *openSince + options.uploadInterval);
        const bool uploadNow = upload && !uploadInFlight && mayHaveBatches && now >= retryAt;
        if (sealNow || uploadNow) {
            lock.unlock();
            if (sealNow)
                seal();
            lock.lock();
            if (sealNow) {
                sealsDone = sealing;
                mayHaveBatches = true;
            }
            if (upload && !uploadInFlight && mayHaveBatches && std::chrono::steady_clock::now() >= retryAt) {
                lock.unlock();
                startUpload(self);
                lock.lock();
            }
        }
        cancelLateUpload(lock);
        observeDrops(lock);
        progress.notify_all();
    }
}

void SpoolClient::State::cancelLateUpload(std::unique_lock<std::mutex>& lock) {
    if (!uploadTask || std::chrono::steady_clock::now() < uploadDeadline)
        return;
    // Its completion, a failure, keeps the batch and backs off.
    const auto task = std::move(uploadTask);
    uploadTask.reset();
    lock.unlock();
    task->cancel();
    lock.lock();
}

void SpoolClient::State::observeDrops(std::unique_lock<std::mutex>& lock) {
    const DropCounts counts{dropped.load(), droppedBatches.load()};
    if (!dropObserver || counts == observedDrops)
        return;
    observedDrops = counts;
    const auto observer = dropObserver;
    lock.unlock();
    try {
        observer(counts);
    } catch (...) {
    }
    lock.lock();
}

void SpoolClient::State::purge() {
    flush(false);
    // The open batch, then the sealed ones, so that a seal in between is caught by the second.
    ::unlink(currentFile().c_str());
    for (const auto& batch : sealedBatches(batches()))
        ::unlink(batch.c_str());
}

void SpoolClient::State::seal() {
    const auto file = currentFile();
    close();
    openSince.reset();
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0)
        return;
    const auto directory = batches();
    if (!makeOwnDirectory(directory))
        return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char sealed[64];
    std::snprintf(sealed, sizeof sealed, "%020lld-%d.jsonl",
                  static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec,
                  static_cast<int>(::getpid()));
    ::rename(file.c_str(), (directory / sealed).c_str());
    keepWithinBound();
}

void SpoolClient::State::keepWithinBound() {
    const auto files = sealedBatches(batches());
    std::vector<std::uintmax_t> sizes;
    std::uintmax_t total = 0;
    for (const auto& file : files) {
        struct stat status {};
        sizes.push_back(::lstat(file.c_str(), &status) == 0 ? static_cast<std::uintmax_t>(status.st_size)
                                                            : 0);
        total += sizes.back();
    }
    fs::path inFlight;
    {
        std::lock_guard lock(mutex);
        inFlight = uploading;
    }
    for (std::size_t i = 0; i < files.size() && total > options.maximumSpoolSize; ++i) {
        if (files[i] == inFlight)
            continue;
        const auto lines = lineCount(files[i]);
        if (::unlink(files[i].c_str()) != 0)
            continue;
        total -= sizes[i];
        dropped += lines;
        ++droppedBatches;
    }
}

void SpoolClient::State::startUpload(const std::shared_ptr<State>& self) {
    const auto files = sealedBatches(batches());
    std::unique_lock lock(mutex);
    if (files.empty())
        mayHaveBatches = false;
    if (files.empty() || !upload || uploadInFlight)
        return;
    const auto target = *upload;
    const auto generation = uploadGeneration;
    lock.unlock();
    const auto contents = readBatch(files.front());
    if (!contents) {
        ::unlink(files.front().c_str()); // not a regular file of ours: never sent
        return;
    }
    try {
        URLRequest request(target.endpoint);
        request.httpMethod = "POST";
        request.allHTTPHeaderFields = target.headers;
        request.setValue("application/json", "Content-Type");
        const auto body = uploadBody(*contents);
        auto task = target.session->uploadTask(std::move(request), Data(body.begin(), body.end()));
        std::weak_ptr<State> weak = self;
        task->setDelegate(
            std::make_shared<UploadDelegate>([weak, batch = files.front(), generation](int status) {
                if (auto state = weak.lock())
                    state->uploadFinished(batch, status, generation);
            }));
        lock.lock();
        uploadInFlight = true;
        uploading = files.front();
        uploadTask = task;
        uploadDeadline = std::chrono::steady_clock::now() + options.uploadTimeout;
        lock.unlock();
        task->resume();
    } catch (...) {
        uploadFinished(fs::path(), 0, generation); // counts as a failed attempt
    }
}

void SpoolClient::State::uploadFinished(const fs::path& batch, int status, std::uint64_t generation) {
    const bool delivered = status >= 200 && status < 300;
    // What condemns the batch itself; any other answer is about the intake or its settings.
    const bool refused = status == 400 || status == 413 || status == 422;
    if (delivered || refused) {
        const auto lines = refused ? lineCount(batch) : 0;
        if (::unlink(batch.c_str()) == 0 && refused) {
            dropped += lines;
            ++droppedBatches;
        }
    }
    std::lock_guard lock(mutex);
    uploadInFlight = false;
    uploading.clear();
    uploadTask.reset();
    if (delivered || refused || generation != uploadGeneration) {
        backoff = {};
        retryAt = {};
    } else {
        backoff = backoff == decltype(backoff){}
                      ? options.retryDelay
                      : std::min<decltype(backoff)>(backoff * 2, std::chrono::minutes(5));
        retryAt = std::chrono::steady_clock::now() + backoff;
    }
    wake.notify_one();
}

void SpoolClient::State::writeBatch(std::vector<Record>& batch) {
    const fs::path file = currentFile();
    // Another writer rotated or removed the file, or the spool directory changed.
    struct stat status {};
    bool exists = ::stat(file.c_str(), &status) == 0;
    if (fd >= 0 && (!exists || file != openPath || status.st_dev != device || status.st_ino != inode)) {
        close();
        openSince.reset();
    }
    std::uintmax_t size = exists ? static_cast<std::uintmax_t>(status.st_size) : 0;

    // The batch's text, in the buffer of the last batch: a large batch then finds its pages in
    // place instead of mapping fresh ones.
    std::string lines = std::move(lineBuffer);
    lines.clear();
    std::size_t lineCount = 0;
    for (auto& record : batch) {
        const auto start = lines.size();
        try {
            if (auto* value = std::get_if<coding::Value>(&record)) {
                if (value->isNull())
                    continue;
                appendJSONLine(lines, *value);
            } else if (auto* make = std::get_if<RecordMaker>(&record)) {
                const auto made = (*make)();
                if (made.isNull())
                    continue;
                appendJSONLine(lines, made);
            } else if (auto* placed = std::get_if<Placed>(&record)) {
                placed->writeTo(lines);
                if (lines.size() == start)
                    continue;
                completeLine(lines, start);
            } else {
                lines.append(std::get<std::string>(record));
                completeLine(lines, start);
            }
        } catch (...) {
            lines.resize(start);
            ++dropped;
            continue;
        }
        record = coding::Value(); // its memory goes back now, not at the end of the batch
        const auto lineSize = lines.size() - start;
        // The line that would overflow the batch goes to a fresh one.
        if (size > 0 && size + lineSize > maximumFileSize) {
            std::string line = lines.substr(start);
            lines.resize(start);
            writeOut(file, lines, lineCount);
            seal();
            {
                std::lock_guard lock(mutex);
                mayHaveBatches = true;
            }
            size = 0;
            lines = std::move(line);
            lineCount = 0;
        }
        size += lineSize;
        ++lineCount;
        // Written a part at a time, so that a large batch's text does not sweep the caches.
        if (lines.size() >= writeChunk) {
            writeOut(file, lines, lineCount);
            lineCount = 0;
        }
    }
    writeOut(file, lines, lineCount);
    if (lines.capacity() <= maximumLineBuffer)
        lineBuffer = std::move(lines);
}

bool SpoolClient::State::openFile(const fs::path& file) {
    if (!makeDirectories(file.parent_path()))
        return false;
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close();
        return false;
    }
    ::fchmod(fd, 0600); // a file left by an older writer may be wider
    openPath = file;
    device = opened.st_dev;
    inode = opened.st_ino;
    return true;
}

void SpoolClient::State::writeOut(const fs::path& file, std::string& lines, std::size_t lineCount) {
    if (lineCount == 0)
        return;
    if (!openSince)
        openSince = std::chrono::steady_clock::now();
    if (fd < 0 && !openFile(file)) {
        dropped += lineCount;
        lines.clear();
        return;
    }
    ssize_t written;
    do
        written = ::write(fd, lines.data(), lines.size());
    while (written < 0 && errno == EINTR);
    // A short write leaves part of a line; what did not reach the file is lost either way.
    if (written != static_cast<ssize_t>(lines.size()))
        dropped += written < 0
                       ? lineCount
                       : static_cast<std::uint64_t>(std::count(lines.begin() + written, lines.end(), '\n'));
    lines.clear();
}

SpoolClient::Options SpoolClient::Options::fromEnvironment() {
    Options options;
    if (const char* text = std::getenv("FERNE_SPOOL_BATCH_DELAY_MS"); text && *text) {
        char* end = nullptr;
        errno = 0;
        const auto milliseconds = std::strtoull(text, &end, 10);
        if (*end == '\0' && errno == 0 && text[0] != '-')
            options.batchDelay =
                std::chrono::milliseconds(std::min(milliseconds, 86'400'000ull)); // a day at most
    }
    return options;
}

SpoolClient::SpoolClient(std::string name, std::uintmax_t maximumFileSize)
    : SpoolClient(std::move(name), maximumFileSize, Options::fromEnvironment()) {}

SpoolClient::SpoolClient(std::string name, std::uintmax_t maximumFileSize, Options options)
    : name_(std::move(name)), maximumFileSize_(maximumFileSize),
      state_(std::make_shared<State>(name_, maximumFileSize, options)) {
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { flushAll(); }); });
    auto& live = registry();
    std::lock_guard lock(live.mutex);
    live.clients.push_back(this);
}

SpoolClient::~SpoolClient() {
    {
        auto& live = registry();
        std::lock_guard lock(live.mutex);
        std::erase(live.clients, this);
    }
    state_->stop(); // the writer writes what is pending before it ends
}

fs::path SpoolClient::spoolDirectory() {
    if (const char* directory = std::getenv("FERNE_SPOOL_DIR"); directory && directory[0] == '/')
        return directory;
    return xdg::stateHome() / "ferne" / "spool";
}

fs::path SpoolClient::path() const {
    return spoolDirectory() / (name_ + ".jsonl");
}

std::uint64_t SpoolClient::droppedLineCount() const {
    return state_->dropped.load();
}

std::uint64_t SpoolClient::droppedBatchCount() const {
    return state_->droppedBatches.load();
}

fs::path SpoolClient::batchDirectory() const {
    return spoolDirectory() / (name_ + ".batches");
}

void SpoolClient::append(coding::Value record) noexcept {
    try {
        state_->enqueue(std::move(record));
    } catch (...) {
        ++state_->dropped; // only allocation can fail; the caller goes on
    }
}

void SpoolClient::append(RecordMaker makeRecord) noexcept {
    try {
        state_->enqueue(std::move(makeRecord));
    } catch (...) {
        ++state_->dropped;
    }
}

void SpoolClient::append(std::string_view json) noexcept {
    try {
        state_->enqueue(std::string(json));
    } catch (...) {
        ++state_->dropped;
    }
}

void SpoolClient::append(std::string_view text, void* maker, const PlacedMaker& kind) noexcept {
    try {
        state_->enqueueWith([&] {
            auto* placedText = static_cast<char*>(state_->place(text.size(), 1));
            std::copy(text.begin(), text.end(), placedText);
            void* placedMaker = state_->place(kind.size, kind.alignment);
            kind.moveInto(placedMaker, maker);
            return State::Placed(placedMaker, kind, std::string_view(placedText, text.size()));
        });
    } catch (...) {
        ++state_->dropped;
    }
}

void SpoolClient::flush() noexcept {
    try {
        state_->flush(false);
    } catch (...) {
    }
}

void SpoolClient::seal() noexcept {
    try {
        state_->flush(true);
    } catch (...) {
    }
}

void SpoolClient::setUpload(std::optional<Upload> upload) noexcept {
    try {
        std::lock_guard lock(state_->mutex);
        state_->upload = std::move(upload);
        ++state_->uploadGeneration;
        state_->mayHaveBatches = true;
        state_->retryAt = {};
        state_->backoff = {};
        state_->startWriter();
        state_->wake.notify_one();
    } catch (...) {
    }
}

bool SpoolClient::hasUpload() const {
    std::lock_guard lock(state_->mutex);
    return state_->upload.has_value();
}

std::chrono::steady_clock::duration SpoolClient::retryDelay() const {
    std::lock_guard lock(state_->mutex);
    return state_->backoff;
}

void SpoolClient::purge() noexcept {
    try {
        state_->purge();
    } catch (...) {
    }
}

void SpoolClient::setDropObserver(std::function<void(DropCounts)> observer) noexcept {
    try {
        std::lock_guard lock(state_->mutex);
        state_->dropObserver = std::move(observer);
        state_->startWriter();
        state_->wake.notify_one();
    } catch (...) {
    }
}

void SpoolClient::flushAll() noexcept {
    auto& live = registry();
    std::lock_guard lock(live.mutex);
    for (auto* client : live.clients)
        client->flush();
}

} // namespace platform::remotelog
