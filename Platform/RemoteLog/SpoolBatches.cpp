// The sealed batches of `SpoolClient::State` (SpoolClientState.h says which lock guards which
// field): sealing the open batch, the byte bound, purging, and the upload of one batch at a time.
// The files are read, renamed and removed outside `mutex`; the upload's bookkeeping (`upload`,
// `uploadInFlight`, `uploading`, `uploadTask`, the retry times) is read and written under it.

#include "Platform/RemoteLog/SpoolClientState.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>

namespace platform::remotelog {

namespace {

/// Makes `directory` (and what is missing above it) unless it is there as a real directory of ours.
bool makeOwnDirectory(const fs::path& directory) {
    if (!detail::makeDirectories(directory))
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
        // Line by line with memchr, which skips a line's bytes many at a time.
        const char* end = chunk.data() + chunk.size();
        for (const char* at = chunk.data();
             (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))); ++at)
            ++lines;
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

} // namespace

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

void SpoolClient::State::cancelLateUpload() {
    if (!uploadTask || std::chrono::steady_clock::now() < uploadDeadline)
        return;
    // Its completion, a failure, keeps the batch and backs off.
    const auto task = std::move(uploadTask);
    uploadTask.reset();
    mutex.unlock();
    task->cancel();
    mutex.lock();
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
        platform::LockGuard lock(mutex);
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
    platform::UniqueLock lock(mutex);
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
    platform::LockGuard lock(mutex);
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

} // namespace platform::remotelog
