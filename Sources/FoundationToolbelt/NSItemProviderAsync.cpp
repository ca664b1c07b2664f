/*
 * Lets coroutines await an item provider's completion-handler loads and get a URL, a string or an
 * owned file. Each load wraps its provider call in a start function and awaits it through a
 * one-shot bridge, whose shared state holds the result, the error and the parked coroutine. The
 * completion may come before or after the coroutine parks, so both sides meet under one mutex.
 * Provider errors and conversion failures travel through the completion and are rethrown where the
 * load is awaited. The text load tries one representation after another, while the file load uses
 * just the first that conforms.
 */
#include "FoundationToolbelt/NSItemProviderAsync.h"

#include "Platform/Concurrency/Suspension.h"
#include "Platform/Foundation/Files/FileManager.h"
#include "Platform/Foundation/UTF8.h"
#include "Platform/Foundation/UUID.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

namespace vtr {

namespace {

using platform::URL;
using Error = NSItemProviderAsyncError;

/// One completion-handler call bridged to an awaiting coroutine: the first call resumes it; a
/// second call, or none at all (every copy of the completion dropped), is misuse, reported on
/// standard error under the operation's name. A completion that is never called fails the wait
/// instead of leaving it parked for ever.
template <typename T>
class Continuation {
public:
    using Completion = std::function<void(std::optional<T>, std::exception_ptr)>;

    explicit Continuation(const char* operation) : state_(std::make_shared<State>(operation)) {}

    /// Starts the call with a completion that resumes this continuation, and waits for it.
    platform::Awaitable<T> run(std::function<void(Completion)> start) {
        // Only the completion and its copies may own the guard. The guard points to the state and
        // the state never points back, so no cycle keeps it alive.
        auto guard = std::make_shared<Guard>(state_);
        start([guard](std::optional<T> value, std::exception_ptr error) {
            guard->state->finish(std::move(value), error);
        });
        // The coroutine's own reference has to go before it parks. Kept in the frame, it would
        // hold the guard alive for the whole wait, and a dropped completion would never be
        // noticed.
        guard.reset();
        auto state = state_;
        auto park = [state](const platform::Resumption& resumption) { state->park(resumption); };
        co_await platform::suspend(std::move(park), nullptr);
        co_return state->outcome();
    }

private:
    struct State {
        explicit State(const char* operation) : operation(operation) {}
        const char* operation;
        std::mutex mutex;
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::optional<platform::Resumption> waiting;

        // Settles the state once, from the completion or from the guard. It must bring a value or
        // an error, because outcome() dereferences the value unchecked when the error is null.
        void finish(std::optional<T> result, std::exception_ptr failure) {
            std::optional<platform::Resumption> wake;
            {
                std::lock_guard lock(mutex);
                if (done) {
                    std::fprintf(stderr, "%s resumed its continuation more than once\n", operation);
                    return;
                }
                done = true;
                value = std::move(result);
                error = failure;
                // Empty when the completion ran inside start, before the coroutine parked; park()
                // then sees `done` and resumes by itself.
                wake = waiting;
            }
            // Resumed after the lock is released: the woken coroutine goes on to outcome(), which
            // takes the same non-recursive mutex.
            if (wake)
                wake->resume();
        }
        // Either stores the resumption for finish() or, when the result is already there, resumes
        // at once. Checking `done` and storing under one lock leaves no gap in which finish()
        // could miss the waiter.
        void park(const platform::Resumption& resumption) {
            {
                std::lock_guard lock(mutex);
                if (!done) {
                    waiting = resumption;
                    return;
                }
            }
            resumption.resume();
        }
        // Moves the value out, so it may be called once, after the wait has ended.
        T outcome() {
            std::lock_guard lock(mutex);
            if (error)
                std::rethrow_exception(error);
            return std::move(*value);
        }
    };
    // Shared by every copy of the completion: when the last one goes without a call, the wait fails.
    struct Guard {
        explicit Guard(std::shared_ptr<State> state) : state(std::move(state)) {}
        ~Guard() {
            bool leaked;
            {
                std::lock_guard lock(state->mutex);
                // Read in a scope of its own, because finish() below locks the same mutex.
                leaked = !state->done;
            }
            if (leaked) {
                std::fprintf(stderr, "%s leaked its continuation\n", state->operation);
                state->finish(std::nullopt, std::make_exception_ptr(platform::GenericError(
                                                "FoundationToolbelt", 0,
                                                std::string(state->operation) + " leaked its continuation")));
            }
        }
        std::shared_ptr<State> state;
    };

    std::shared_ptr<State> state_;
};

// Keeps the provider's registered order, which the callers treat as preference. Identifiers that
// resolve to no known type are skipped.
std::vector<std::string> conforming(const platform::NSItemProvider& provider, const platform::UTType& type) {
    std::vector<std::string> identifiers;
    for (const auto& identifier : provider.registeredTypeIdentifiers()) {
        auto registered = platform::UTType::withIdentifier(identifier);
        if (registered && registered->conforms(type))
            identifiers.push_back(identifier);
    }
    return identifiers;
}

// Strict decoding: if replacing invalid sequences changes the text, the bytes were not UTF-8. The
// bytes 0x48 0x69 give "Hi"; a lone 0xFF would be replaced, so the comparison differs and the
// result is empty.
std::optional<std::string> utf8Text(const std::vector<std::uint8_t>& bytes) {
    std::string text(bytes.begin(), bytes.end());
    if (platform::replacingInvalidUTF8(text) != text)
        return std::nullopt;
    return text;
}

/// The item as text; throws what makes this attempt fail.
std::string textOf(const platform::NSItemProvider::Item& item) {
    if (const auto* text = std::get_if<std::string>(&item))
        return *text;
    if (const auto* attributed = std::get_if<platform::NSAttributedString>(&item))
        return attributed->string;
    if (const auto* url = std::get_if<URL>(&item)) {
        if (auto text = utf8Text(platform::dataContentsOf(*url)))
            return *text;
        throw Error(Error::Case::noMatchingRepresentation);
    }
    // Bytes that are not UTF-8 fall through to the final throw, as does an item of any other kind.
    if (const auto* data = std::get_if<platform::NSItemProvider::Data>(&item)) {
        if (auto text = utf8Text(*data))
            return *text;
    }
    throw Error(Error::Case::noMatchingRepresentation);
}

} // namespace

platform::Awaitable<URL> loadURLRepresentation(std::shared_ptr<platform::NSItemProvider> provider) {
    if (!provider->canLoadURLObject())
        throw Error(Error::Case::noMatchingRepresentation);
    Continuation<URL> continuation("loadURLRepresentation()");
    // Capturing the provider by shared pointer keeps it alive while the start function sits in the
    // waiting coroutine's frame.
    std::function<void(Continuation<URL>::Completion)> start =
        [provider](Continuation<URL>::Completion completion) {
            provider->loadURLObject([completion](std::optional<URL> url, std::exception_ptr error) {
                // A URL wins even if an error comes with it. With neither, an error is made up
                // here, since the bridge needs one of the two.
                if (url) {
                    completion(std::move(url), nullptr);
                } else {
                    completion(std::nullopt,
                               error ? error
                                     : std::make_exception_ptr(Error(Error::Case::noMatchingRepresentation)));
                }
            });
        };
    co_return co_await continuation.run(std::move(start));
}

platform::Awaitable<std::string> loadTextRepresentation(std::shared_ptr<platform::NSItemProvider> provider) {
    for (const auto& identifier : conforming(*provider, platform::UTType::text())) {
        // A new bridge for each attempt, because its state settles once and cannot be reused.
        Continuation<std::string> continuation("loadTextRepresentation()");
        std::function<void(Continuation<std::string>::Completion)> start =
            [provider, identifier](Continuation<std::string>::Completion completion) {
                provider->loadItem(
                    identifier, [completion](std::optional<platform::NSItemProvider::Item> item,
                                             std::exception_ptr error) {
                        if (error) {
                            completion(std::nullopt, error);
                            return;
                        }
                        if (!item) {
                            completion(std::nullopt,
                                       std::make_exception_ptr(Error(Error::Case::noMatchingRepresentation)));
                            return;
                        }
                        // A failed conversion becomes the completion's error instead of an
                        // exception thrown into the provider's callback.
                        try {
                            completion(textOf(*item), nullptr);
                        } catch (...) {
                            completion(std::nullopt, std::current_exception());
                        }
                    });
            };
        std::optional<std::string> text;
        try {
            // Waits for this attempt before starting the next, so representations load one at a
            // time. If the first holds invalid UTF-8 and the second is a string, the first throws
            // here, is swallowed, and the second is returned.
            text = co_await continuation.run(std::move(start));
        } catch (...) {
            // This representation failed; the next one may do.
        }
        if (text)
            co_return std::move(*text);
    }
    // Reached when nothing conforms or each attempt failed; the separate errors of the attempts
    // are not passed on.
    throw Error(Error::Case::noMatchingRepresentation);
}

platform::Awaitable<URL> loadFileRepresentation(std::shared_ptr<platform::NSItemProvider> provider,
                                                platform::UTType type) {
    const auto identifiers = conforming(*provider, type);
    if (identifiers.empty())
        throw Error(Error::Case::noMatchingRepresentation);
    Continuation<URL> continuation("loadFileRepresentation(for:)");
    // Only the first conforming identifier is loaded; its failure is the caller's failure, with no
    // second attempt.
    std::function<void(Continuation<URL>::Completion)> start = [provider, identifier = identifiers.front()](
                                                                   Continuation<URL>::Completion completion) {
        provider->loadFileRepresentation(identifier, [completion](std::optional<URL> file,
                                                                  std::exception_ptr error) {
            if (error) {
                completion(std::nullopt, error);
                return;
            }
            const std::string name = file ? file->lastPathComponent() : std::string();
            // The name becomes the last component of the destination, so it must be one plain
            // component. The explicit length 2 makes the NUL part of the searched set; a plain
            // literal would stop before it.
            if (!file || name.empty() || name == "." || name == ".." ||
                name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
                completion(std::nullopt, std::make_exception_ptr(Error(Error::Case::noFileRepresentation)));
                return;
            }
            // Moved here, synchronously: the provider removes its file once this returns.
            try {
                auto& files = platform::FileManager::defaultManager();
                // A folder of its own per load lets two files with the same name coexist without
                // renaming either.
                const URL folder =
                    files.temporaryDirectory().appendingPathComponent(platform::UUID().uuidString(), true);
                files.createDirectory(folder, true);
                const URL destination = folder.appendingPathComponent(name);
                files.moveItem(*file, destination);
                completion(destination, nullptr);
            } catch (...) {
                completion(std::nullopt, std::current_exception());
            }
        });
    };
    co_return co_await continuation.run(std::move(start));
}

} // namespace vtr
