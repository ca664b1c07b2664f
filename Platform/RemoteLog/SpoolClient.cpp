#include "Platform/RemoteLog/SpoolClient.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Foundation/UTF8.h"
#include "Platform/Foundation/XDGDirectories.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace platform::remotelog {

namespace fs = std::filesystem;

struct SpoolClient::State {
    using Record = std::variant<coding::Value, RecordMaker, std::string>;

    State(std::string name, std::uintmax_t maximumFileSize, Options options)
        : name(std::move(name)), maximumFileSize(maximumFileSize), options(options) {}

    const std::string name;
    const std::uintmax_t maximumFileSize;
    const Options options;
    std::atomic<std::uint64_t> dropped{0};

    // Shared between the appending threads and the writer, under `mutex`.
    std::mutex mutex;
    std::condition_variable wake;     // the writer waits here for records, a flush or the end
    std::condition_variable progress; // flushers and appenders that are too far ahead wait here
    std::vector<Record> pending;
    std::uint64_t appended = 0;    // records ever queued
    std::uint64_t written = 0;     // of those, written or dropped
    std::uint64_t flushTarget = 0; // a flush waits until `written` reaches it
    bool stopping = false;
    std::thread writer; // started by the first append

    // The writer's own.
    int fd = -1;
    fs::path openPath;
    dev_t device = 0;
    ino_t inode = 0;

    /// Enough records to write at once, or so many that appending waits for them.
    bool batchIsFull() const {
        return pending.size() >= std::min(options.batchRecords, options.maximumPendingRecords);
    }

    void enqueue(Record record);
    void flush();
    void stop();
    void run();
    void writeBatch(std::vector<Record>& batch);
    bool openFile(const fs::path& file);
    void writeOut(const fs::path& file, std::string& lines, std::size_t lineCount);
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

/// One line of the spool: the JSON text with raw line breaks blanked, valid UTF-8, ending in a
/// line break, so that a reader can parse every line.
void appendLine(std::string& lines, std::string_view json) {
    // The common line is ASCII without raw line breaks (the JSON writer escapes those in strings):
    // it is copied as it is.
    if (std::all_of(json.begin(), json.end(), [](char c) { return c != '\n' && c != '\r' && c > 0; })) {
        lines.append(json);
        lines.push_back('\n');
        return;
    }
    const auto start = lines.size();
    lines += replacingInvalidUTF8(json);
    std::replace(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end(), '\n', ' ');
    std::replace(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end(), '\r', ' ');
    lines.push_back('\n');
}

std::string jsonText(const coding::Value& record) {
    using Formatting = coding::JSONEncoder::OutputFormatting;
    return coding::JSONEncoder::write(record, Formatting::sortedKeys | Formatting::withoutEscapingSlashes);
}

} // namespace

void SpoolClient::State::enqueue(Record record) {
    std::unique_lock lock(mutex);
    progress.wait(lock, [&] { return appended - written < options.maximumPendingRecords || stopping; });
    if (stopping) {
        ++dropped;
        return;
    }
    if (!writer.joinable())
        writer = std::thread([this] {
            pthread_setname_np(pthread_self(), "spool-writer");
            run();
        });
    pending.push_back(std::move(record));
    ++appended;
    // The writer waits for a batch's first record only; later ones join the gathering batch.
    if (pending.size() == 1 || batchIsFull())
        wake.notify_one();
}

void SpoolClient::State::flush() {
    std::unique_lock lock(mutex);
    if (written == appended)
        return;
    flushTarget = std::max(flushTarget, appended);
    wake.notify_one();
    const auto target = appended;
    progress.wait(lock, [&] { return written >= target; });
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

void SpoolClient::State::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || !pending.empty(); });
        if (pending.empty())
            return; // stopping, nothing left
        const auto due = std::chrono::steady_clock::now() + options.batchDelay;
        wake.wait_until(lock, due, [&] { return stopping || flushTarget > written || batchIsFull(); });
        std::vector<Record> batch;
        batch.swap(pending);
        lock.unlock();
        writeBatch(batch);
        lock.lock();
        written += batch.size();
        progress.notify_all();
    }
}

void SpoolClient::State::writeBatch(std::vector<Record>& batch) {
    const fs::path file = spoolDirectory() / (name + ".jsonl");
    // Another writer rotated or removed the file, or the spool directory changed.
    struct stat status {};
    bool exists = ::stat(file.c_str(), &status) == 0;
    if (fd >= 0 && (!exists || file != openPath || status.st_dev != device || status.st_ino != inode))
        close();
    std::uintmax_t size = exists ? static_cast<std::uintmax_t>(status.st_size) : 0;

    std::string lines;
    std::size_t lineCount = 0;
    for (auto& record : batch) {
        const auto start = lines.size();
        try {
            if (auto* value = std::get_if<coding::Value>(&record))
                appendLine(lines, jsonText(*value));
            else if (auto* make = std::get_if<RecordMaker>(&record))
                appendLine(lines, jsonText((*make)()));
            else
                appendLine(lines, std::get<std::string>(record));
        } catch (...) {
            lines.resize(start);
            ++dropped;
            continue;
        }
        record = coding::Value(); // its memory goes back now, not at the end of the batch
        const auto lineSize = lines.size() - start;
        // The line that would overflow the file goes to a fresh one.
        if (size > 0 && size + lineSize > maximumFileSize) {
            std::string line = lines.substr(start);
            lines.resize(start);
            writeOut(file, lines, lineCount);
            close();
            auto rotated = file;
            rotated += ".1";
            ::rename(file.c_str(), rotated.c_str());
            size = 0;
            lines = std::move(line);
            lineCount = 0;
        }
        size += lineSize;
        ++lineCount;
    }
    writeOut(file, lines, lineCount);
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
      state_(std::make_unique<State>(name_, maximumFileSize, options)) {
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

void SpoolClient::flush() noexcept {
    state_->flush();
}

void SpoolClient::flushAll() noexcept {
    auto& live = registry();
    std::lock_guard lock(live.mutex);
    for (auto* client : live.clients)
        client->flush();
}

} // namespace platform::remotelog
