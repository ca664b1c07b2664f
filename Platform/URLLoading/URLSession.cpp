// Sessions and tasks: what callers call, from any thread. The work goes to the session's engine
// on the loading thread (URLSessionEngine.h says what guards what).

#include "Platform/URLLoading/URLSession.h"

#include "Platform/URLLoading/URLSessionEngine.h"

namespace platform {

// MARK: - Tasks

URLSessionTask::~URLSessionTask() = default;

// The kind, the request and the identifier are read without the mutex, unlike the state and
// response below, so nothing may write them once other threads can see the task.
URLSessionTask::Kind URLSessionTask::kind() const {
    return state_->kind;
}
const URLRequest& URLSessionTask::originalRequest() const {
    return state_->request;
}
std::uint64_t URLSessionTask::taskIdentifier() const {
    return state_->identifier;
}
URLSessionTask::State URLSessionTask::state() const {
    LockGuard lock(state_->mutex);
    return state_->state;
}
// Hands out a reference taken under the mutex, because the loading thread stores the head in
// deliverResponse(). Null until then.
URLResponsePtr URLSessionTask::response() const {
    LockGuard lock(state_->mutex);
    return state_->response;
}
void URLSessionTask::setDelegate(std::shared_ptr<URLSessionTaskDelegate> delegate) {
    LockGuard lock(state_->mutex);
    state_->delegate = std::move(delegate);
}
std::shared_ptr<URLSessionTaskDelegate> URLSessionTask::delegate() const {
    return state_->currentDelegate();
}

// The check and the change to running share one lock, so of two simultaneous calls only one posts
// a start. A task cancelled while suspended has already left that state, and resuming it does
// nothing.
void URLSessionTask::resume() {
    {
        LockGuard lock(state_->mutex);
        if (state_->state != State::suspended) {
            return;
        }
        state_->state = State::running;
    }
    // The closure owns the task, so a caller may drop its own reference before the engine has
    // entered the task in its running table.
    detail::onLoadingThread([task = shared_from_this()] { task->state_->engine->start(task); });
}

// The new state is set before any work is posted, so a start still waiting in the queue sees it.
// After resume() and a quick cancel(), start() completes the task as cancelled, and the engine's
// cancel() then finds no running entry and returns.
void URLSessionTask::cancel() {
    State previous;
    {
        LockGuard lock(state_->mutex);
        previous = state_->state;
        if (previous == State::completed || previous == State::canceling) {
            return;
        }
        state_->state = State::canceling;
    }
    detail::onLoadingThread([task = shared_from_this(), previous] {
        // A suspended task has no entry in the running table, so the engine's cancel() would
        // return without completing it. Going through start() registers it first, so its
        // completion callback and delegate still hear of the end.
        if (previous == State::suspended) {
            task->state_->engine->start(task); // completes at once as cancelled
        } else {
            task->state_->engine->cancel(*task->state_);
        }
    });
}

Awaitable<std::optional<std::uint8_t>> URLSessionAsyncBytes::Iterator::next() {
    // A loop, not a single test, because a chunk may be empty. With a chunk of 3 bytes, three
    // calls return positions 0, 1 and 2 without waiting; the fourth finds 3 >= 3 and awaits the
    // next chunk.
    while (position_ >= current_.size()) {
        auto chunk = co_await chunks_.next();
        if (!chunk) {
            co_return std::nullopt;
        }
        current_ = std::move(*chunk);
        position_ = 0;
    }
    co_return current_[position_++];
}

// MARK: - Session

URLSessionConfiguration URLSessionConfiguration::defaultConfiguration() {
    URLSessionConfiguration configuration;
    configuration.protocolClasses = std::vector<URLProtocolClassRef>{URLProtocolClass::http()};
    configuration.urlCache = URLCache::shared();
    configuration.httpCookieStorage = HTTPCookieStorage::shared();
    return configuration;
}

// Members are initialised in declaration order, configuration_ before engine_, so the copy is
// taken before the parameter is moved into the engine. Swapping the declarations would copy a
// moved-from value.
URLSession::URLSession(URLSessionConfiguration configuration)
    : configuration_(configuration), engine_(detail::makeEngine(std::move(configuration))) {}

URLSession::~URLSession() = default;

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration) {
    // The constructor is private, so std::make_shared cannot reach it. The session must be owned
    // by a shared_ptr because makeTask() calls weak_from_this().
    return std::shared_ptr<URLSession>(new URLSession(std::move(configuration)));
}

std::shared_ptr<URLSessionTask> URLSession::makeTask(URLSessionTask::Kind kind, URLRequest request) {
    auto state = std::make_shared<detail::URLTaskState>(kind, std::move(request), engine_);
    // A weak reference: a suspended task does not keep its session. If the session is gone when
    // the task starts, start() completes it as cancelled; otherwise the engine holds the session
    // until completion.
    state->owner = weak_from_this();
    return std::shared_ptr<URLSessionTask>(new URLSessionTask(std::move(state)));
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(URLRequest request) {
    return makeTask(URLSessionTask::Kind::data, std::move(request));
}

std::shared_ptr<URLSessionTask> URLSession::uploadTask(URLRequest request, Data body) {
    auto task = makeTask(URLSessionTask::Kind::upload, std::move(request));
    task->state_->uploadBody = std::move(body);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::uploadTask(URLRequest request, URL fileURL) {
    auto task = makeTask(URLSessionTask::Kind::upload, std::move(request));
    // Only the path is kept. A transfer opens the file when it starts, so a missing file shows up
    // as the task's fileDoesNotExist error, not here.
    task->state_->uploadFilePath = fileURL.path();
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::downloadTask(URLRequest request) {
    return makeTask(URLSessionTask::Kind::download, std::move(request));
}

// Filled under `mutex` on the loading thread until the task completes; the caller reads it after
// that, once it has taken the mutex after its wake-up.
struct URLSession::Outcome {
    Mutex mutex;
    // Stays empty for a download, whose bytes the engine writes to a file.
    Data body;
    std::exception_ptr error;
    // Set only when a download ends without an error.
    std::optional<URL> location;
    URLResponsePtr response;
    // The parked caller, until the task completes.
    std::optional<Resumption> waiter FERNE_GUARDED_BY(mutex);
};

Awaitable<std::shared_ptr<URLSession::Outcome>>
URLSession::runToCompletion(std::shared_ptr<URLSessionTask> task,
                            std::shared_ptr<URLSessionTaskDelegate> delegate) {
    auto outcome = std::make_shared<Outcome>();
    task->setDelegate(std::move(delegate));
    // The engine calls these callbacks without taking a lock around them, so they must be in place
    // before the task is resumed.
    task->state_->onData = [outcome](std::span<const std::uint8_t> data) {
        LockGuard lock(outcome->mutex);
        outcome->body.insert(outcome->body.end(), data.begin(), data.end());
    };
    task->state_->onComplete = [outcome](std::exception_ptr error, const std::optional<URL>& location) {
        std::optional<Resumption> parked;
        {
            LockGuard lock(outcome->mutex);
            outcome->error = error;
            outcome->location = location;
            // The waiter is taken out under the lock but resumed after it, since the woken
            // coroutine locks the same mutex.
            parked = std::exchange(outcome->waiter, std::nullopt);
        }
        if (parked) {
            parked->resume();
        }
    };
    // The waiter is stored before the task starts. In the other order a fast load could complete,
    // find nobody to wake and leave the caller parked for good.
    auto park = [task, outcome](const Resumption& resumption) {
        {
            LockGuard lock(outcome->mutex);
            outcome->waiter = resumption;
        }
        task->resume();
    };
    // The load's own end wakes the caller; cancelling only ends the load early.
    std::function<void(const Resumption&)> onCancel = [task](const Resumption&) { task->cancel(); };
    co_await suspend(std::move(park), std::move(onCancel));
    LockGuard lock(outcome->mutex);
    // This takes the task's mutex while holding the outcome's. The engine calls the callbacks with
    // the task's mutex released, so the two are not nested the other way round.
    outcome->response = task->response();
    // Success without a response becomes an error, so callers that see no error can rely on a
    // response.
    if (!outcome->error && !outcome->response) {
        outcome->error = std::make_exception_ptr(URLError(URLError::badServerResponse));
    }
    co_return outcome;
}

Awaitable<URLSession::DataResult> URLSession::data(URLRequest request,
                                                   std::shared_ptr<URLSessionTaskDelegate> delegate) {
    auto outcome = co_await runToCompletion(dataTask(std::move(request)), std::move(delegate));
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    // Moving the body without the lock works because the engine drops onData before it reports
    // completion.
    co_return DataResult{std::move(outcome->body), outcome->response};
}

Awaitable<URLSession::DataResult> URLSession::upload(URLRequest request, Data body,
                                                     std::shared_ptr<URLSessionTaskDelegate> delegate) {
    auto outcome =
        co_await runToCompletion(uploadTask(std::move(request), std::move(body)), std::move(delegate));
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    co_return DataResult{std::move(outcome->body), outcome->response};
}

Awaitable<URLSession::DataResult> URLSession::upload(URLRequest request, URL fileURL,
                                                     std::shared_ptr<URLSessionTaskDelegate> delegate) {
    auto outcome =
        co_await runToCompletion(uploadTask(std::move(request), std::move(fileURL)), std::move(delegate));
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    co_return DataResult{std::move(outcome->body), outcome->response};
}

Awaitable<std::pair<URL, URLResponsePtr>>
URLSession::download(URLRequest request, std::shared_ptr<URLSessionTaskDelegate> delegate) {
    auto outcome = co_await runToCompletion(downloadTask(std::move(request)), std::move(delegate));
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    // The location has a value here because complete() sets one for every download that ends
    // without error. The engine leaves the file in place, and deleting it falls to the caller.
    co_return std::pair{*outcome->location, outcome->response};
}

Awaitable<std::pair<URLSessionAsyncBytes, URLResponsePtr>>
URLSession::bytes(URLRequest request, std::shared_ptr<URLSessionTaskDelegate> delegate) {
    struct Head {
        URLResponsePtr response;
        std::exception_ptr error;
        bool decided = false;
        std::optional<Resumption> waiter;
    };
    auto head = std::make_shared<Locked<Head>>();
    // The response head and the end of the load both call this, and the first call wins. If the
    // connection drops after the head arrived, bytes() keeps its response and the error goes to
    // the stream alone.
    auto decide = [head](URLResponsePtr response, std::exception_ptr error) {
        auto parked = head->withLock([&](Head& h) -> std::optional<Resumption> {
            if (h.decided) {
                return std::nullopt;
            }
            h.decided = true;
            h.response = std::move(response);
            h.error = std::move(error);
            return std::exchange(h.waiter, std::nullopt);
        });
        if (parked) {
            parked->resume();
        }
    };
    auto task = dataTask(std::move(request));
    task->setDelegate(std::move(delegate));
    auto [chunks, continuation] = AsyncStream<Data>::makeStream();
    // The task's own callbacks hold the continuation, so a strong reference in its termination
    // handler could keep the task alive through itself.
    std::weak_ptr<URLSessionTask> weakTask = task;
    continuation.setOnTermination([weakTask](AsyncStream<Data>::Termination why) {
        if (why == AsyncStream<Data>::Termination::cancelled) {
            if (auto alive = weakTask.lock()) {
                alive->cancel();
            }
        }
    });
    task->state_->onResponse = [decide](const URLResponsePtr& response) { decide(response, nullptr); };
    task->state_->onData = [continuation](std::span<const std::uint8_t> data) {
        // The span is borrowed for this call, so the stream gets its own copy.
        continuation.yield(Data(data.begin(), data.end()));
    };
    task->state_->onComplete = [decide, continuation](std::exception_ptr error, const std::optional<URL>&) {
        // Reached before any head, this fails the waiting call, with badServerResponse if the load
        // itself reported no error.
        decide(nullptr, error ? error : std::make_exception_ptr(URLError(URLError::badServerResponse)));
        continuation.finish(std::move(error));
    };
    auto park = [task, head](const Resumption& resumption) {
        // Testing and storing under the lock that decide() uses leaves no gap: either decide()
        // finds the waiter, or this sees the decision and resumes at once.
        const bool decided = head->withLock([&](Head& h) {
            if (!h.decided) {
                h.waiter = resumption;
            }
            return h.decided;
        });
        if (decided) {
            resumption.resume();
        } else {
            task->resume();
        }
    };
    std::function<void(const Resumption&)> onCancel = [task](const Resumption&) { task->cancel(); };
    co_await suspend(std::move(park), std::move(onCancel));
    auto [response, error] = head->withLock([](Head& h) { return std::pair{h.response, h.error}; });
    if (error) {
        std::rethrow_exception(error);
    }
    co_return std::pair{URLSessionAsyncBytes(std::move(chunks)), response};
}

void URLSession::finishTasksAndInvalidate() {
    // The closure holds the engine, so it outlives a session dropped before this work runs.
    detail::onLoadingThread([engine = engine_] { engine->finishTasksAndInvalidate(); });
}

void URLSession::invalidateAndCancel() {
    detail::onLoadingThread([engine = engine_] { engine->invalidateAndCancel(); });
}

std::size_t URLSession::runningTaskCount() const {
    // A task counts from the moment start() runs on the loading thread, so a call right after
    // resume() may not include it yet.
    return engine_->runningCount();
}

} // namespace platform
