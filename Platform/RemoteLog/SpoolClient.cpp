// The public face of the spool: options, construction, the registry of live clients that
// `flushAll` walks (guarded by its own mutex), and the calls that hand records and settings to
// `SpoolClient::State` (SpoolClientState.h says which lock guards which field there).

#include "Platform/Foundation/XDGDirectories.h"
#include "Platform/RemoteLog/SpoolClientState.h"

#include <cerrno>
#include <cstdlib>

namespace platform::remotelog {

namespace {

/// The live clients, for `flushAll`.
struct Registry {
    // Taken before any client's state mutex: `flushAll` holds it while `flush` locks the state, so
    // code holding a state's mutex must not lock this one.
    platform::Mutex mutex;
    std::vector<SpoolClient*> clients FERNE_GUARDED_BY(mutex);
};

Registry& registry() {
    // Never destroyed: clients held by other statics may go away after it would.
    static auto* instance = new Registry;
    return *instance;
}

} // namespace

SpoolClient::Options SpoolClient::Options::fromEnvironment() {
    Options options;
    if (const char* text = std::getenv("FERNE_SPOOL_BATCH_DELAY_MS"); text && *text) {
        char* end = nullptr;
        // `strtoull` reports overflow only through `errno` and never clears it, so an older error
        // would otherwise reject a good value.
        errno = 0;
        const auto milliseconds = std::strtoull(text, &end, 10);
        // The whole text must be digits up to its end: "50" gives 50 ms, while "50ms" stops at the
        // "m" and leaves the default of 20 ms. The minus is checked apart because `strtoull`
        // accepts "-5" and wraps it to a huge number.
        if (*end == '\0' && errno == 0 && text[0] != '-')
            options.batchDelay =
                std::chrono::milliseconds(std::min(milliseconds, 86'400'000ull)); // a day at most
    }
    return options;
}

SpoolClient::SpoolClient(std::string name, std::uintmax_t maximumFileSize)
    : SpoolClient(std::move(name), maximumFileSize, Options::fromEnvironment()) {}

// `state_` is built from `name_`, since `name` has been moved from by then; this relies on `name_`
// being declared before `state_`.
SpoolClient::SpoolClient(std::string name, std::uintmax_t maximumFileSize, Options options)
    : name_(std::move(name)), maximumFileSize_(maximumFileSize),
      state_(std::make_shared<State>(name_, maximumFileSize, options)) {
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { flushAll(); }); });
    auto& live = registry();
    platform::LockGuard lock(live.mutex);
    // Registered last, when `state_` exists, because another thread's `flushAll` may use the
    // client from here on.
    live.clients.push_back(this);
}

SpoolClient::~SpoolClient() {
    {
        // Leaving the registry comes before stopping: a `flushAll` under way finishes with this
        // client first, and a later one cannot find it. The inner scope frees the mutex before
        // `stop` joins the writer, so other clients are not held up.
        auto& live = registry();
        platform::LockGuard lock(live.mutex);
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
        // Blocks while `maximumPendingRecords` records are still unwritten.
        state_->enqueue(std::move(record));
    } catch (...) {
        ++state_->dropped; // only allocation can fail; the caller goes on
    }
}

void SpoolClient::append(RecordMaker makeRecord) noexcept {
    try {
        // An exception from the maker itself does not arrive here: `writeBatch` catches it on the
        // writer thread and counts the line there.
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
        // The maker is moved from, not taken over: the calling template still destroys its own
        // `make`.
        state_->enqueuePlaced(text, maker, kind);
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
        // Unlike a plain flush, this goes to the writer even when nothing is pending, as the open
        // batch may hold lines written earlier.
        state_->flush(true);
    } catch (...) {
    }
}

void SpoolClient::setUpload(std::optional<Upload> upload) noexcept {
    try {
        platform::LockGuard lock(state_->mutex);
        state_->upload = std::move(upload);
        // `uploadInFlight` stays as it is, so a request already running keeps the one slot until
        // it ends.
        ++state_->uploadGeneration;
        // Assumed true because an earlier process may have left batches that this one has not
        // seen.
        state_->mayHaveBatches = true;
        state_->retryAt = {};
        state_->backoff = {};
        state_->startWriter();
        state_->wake.notify_one();
    } catch (...) {
    }
}

bool SpoolClient::hasUpload() const {
    platform::LockGuard lock(state_->mutex);
    return state_->upload.has_value();
}

std::chrono::steady_clock::duration SpoolClient::retryDelay() const {
    platform::LockGuard lock(state_->mutex);
    // The full length of the current wait, not what remains of it.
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
        platform::LockGuard lock(state_->mutex);
        // `observedDrops` is not reset: if 3 lines were dropped before any observer was set, the
        // first one is told of 3 on a later writer pass, but a replacement hears nothing until the
        // counts change again.
        state_->dropObserver = std::move(observer);
        state_->startWriter();
        state_->wake.notify_one();
    } catch (...) {
    }
}

void SpoolClient::flushAll() noexcept {
    auto& live = registry();
    // Held for the whole walk, which keeps each client alive while it is flushed; constructing or
    // destroying a client elsewhere waits meanwhile.
    platform::LockGuard lock(live.mutex);
    for (auto* client : live.clients)
        client->flush();
}

} // namespace platform::remotelog
