// The queue and the writer thread of `SpoolClient::State` (SpoolClientState.h says which lock
// guards which field): appending threads push records under `mutex`; the writer takes a batch
// under it, then makes and writes the lines without it.

#include "Platform/Coding/JSON.h"
#include "Platform/Foundation/ByteWords.h"
#include "Platform/Foundation/UTF8.h"
#include "Platform/RemoteLog/SpoolClientState.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>

namespace platform::remotelog {

namespace detail {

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

} // namespace detail

namespace {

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

void SpoolClient::State::enqueuePlaced(std::string_view text, void* maker, const PlacedMaker& kind) {
    enqueueWith([&]() FERNE_REQUIRES(mutex) {
        auto* placedText = static_cast<char*>(place(text.size(), 1));
        std::copy(text.begin(), text.end(), placedText);
        void* placedMaker = place(kind.size, kind.alignment);
        kind.moveInto(placedMaker, maker);
        return Placed(placedMaker, kind, std::string_view(placedText, text.size()));
    });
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
    platform::UniqueLock lock(mutex);
    if (written == appended && !sealing)
        return;
    if (stopping)
        return;
    startWriter();
    flushTarget = std::max(flushTarget, appended);
    const auto seal = sealing ? ++sealsAsked : 0;
    wake.notify_one();
    const auto target = appended;
    lock.wait(progress,
              [&]() FERNE_REQUIRES(mutex) { return (written >= target && sealsDone >= seal) || stopping; });
}

void SpoolClient::State::stop() {
    {
        platform::LockGuard lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    progress.notify_all();
    if (writer.joinable())
        writer.join();
    close();
}

void SpoolClient::State::run() {
    const auto self = shared_from_this();
    platform::UniqueLock lock(mutex);
    for (;;) {
        // Every change of what is due (records, a seal, an upload setting or outcome) notifies
        // under the lock; the loop then looks again, so a wake-up never waits for an old deadline.
        if (!stopping && pending.empty() && sealsDone == sealsAsked) {
            if (const auto due = nextUploadWork())
                lock.waitUntil(wake, *due);
            else
                lock.wait(wake);
        }
        if (stopping && pending.empty())
            return;
        if (!pending.empty()) {
            const auto due = std::chrono::steady_clock::now() + options.batchDelay;
            lock.waitUntil(wake, due, [&]() FERNE_REQUIRES(mutex) {
                return stopping || flushTarget > written || batchIsFull();
            });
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
        cancelLateUpload();
        observeDrops();
        progress.notify_all();
    }
}

void SpoolClient::State::observeDrops() {
    const DropCounts counts{dropped.load(), droppedBatches.load()};
    if (!dropObserver || counts == observedDrops)
        return;
    observedDrops = counts;
    const auto observer = dropObserver;
    mutex.unlock();
    try {
        observer(counts);
    } catch (...) {
    }
    mutex.lock();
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
            // The line moves to the front of the buffer, which keeps its memory: freeing a large
            // buffer and growing another would hand pages back to the system and fault them in
            // again at every seal.
            writeOut(file, std::string_view(lines).substr(0, start), lineCount);
            lines.erase(0, start);
            seal();
            {
                platform::LockGuard lock(mutex);
                mayHaveBatches = true;
            }
            size = 0;
            lineCount = 0;
        }
        size += lineSize;
        ++lineCount;
        // Written a part at a time, so that a large batch's text does not sweep the caches.
        if (lines.size() >= writeChunk) {
            writeOut(file, lines, lineCount);
            lines.clear();
            lineCount = 0;
        }
    }
    writeOut(file, lines, lineCount);
    lines.clear();
    if (lines.capacity() <= maximumLineBuffer)
        lineBuffer = std::move(lines);
}

bool SpoolClient::State::openFile(const fs::path& file) {
    if (!detail::makeDirectories(file.parent_path()))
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

void SpoolClient::State::writeOut(const fs::path& file, std::string_view lines, std::size_t lineCount) {
    if (lineCount == 0)
        return;
    if (!openSince)
        openSince = std::chrono::steady_clock::now();
    if (fd < 0 && !openFile(file)) {
        dropped += lineCount;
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
}

} // namespace platform::remotelog
