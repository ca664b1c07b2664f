#pragma once

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Foundation/Locked.h"

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vtr {

/// The registry behind multicast streams: every subscriber gets a stream of its own, and a value
/// yielded once goes to every subscriber registered at that moment. A stream leaves the registry when
/// it terminates; destroying the registry finishes every stream it still holds.
template <typename Element>
class StreamContinuations : public std::enable_shared_from_this<StreamContinuations<Element>> {
public:
    using Stream = platform::AsyncStream<Element>;
    using Continuation = typename Stream::Continuation;
    using BufferingPolicy = typename Stream::BufferingPolicy;

    /// One per registered stream; compared by identity.
    class Token {};
    using TokenRef = std::shared_ptr<const Token>;

    struct Registration {
        Stream stream;
        Continuation continuation;
        TokenRef token;
    };

    /// Registries live in shared ownership so that termination handlers can hold them weakly.
    static std::shared_ptr<StreamContinuations> make() {
        return std::shared_ptr<StreamContinuations>(new StreamContinuations());
    }

    StreamContinuations(const StreamContinuations&) = delete;
    StreamContinuations& operator=(const StreamContinuations&) = delete;

    ~StreamContinuations() {
        auto snapshot = continuations_.withLock([](Map& map) { return std::exchange(map, {}); });
        for (auto& [token, continuation] : snapshot) {
            continuation.finish();
        }
    }

    /// A new stream registered under a fresh token until it terminates.
    Registration makeStream(BufferingPolicy policy = BufferingPolicy::unbounded()) {
        auto token = std::make_shared<const Token>();
        auto [stream, continuation] = Stream::makeStream(policy);
        setContinuation(continuation, token);
        std::weak_ptr<StreamContinuations> weakSelf = this->shared_from_this();
        continuation.setOnTermination([weakSelf, token](typename Stream::Termination) {
            if (auto self = weakSelf.lock()) {
                self->setContinuation(std::nullopt, token);
            }
        });
        return Registration{std::move(stream), std::move(continuation), std::move(token)};
    }

    /// Delivers `value` to every registered stream, outside the lock; yield results are ignored.
    void yield(const Element& value) {
        auto snapshot = continuations_.withLock([](const Map& map) { return map; });
        for (auto& [token, continuation] : snapshot) {
            continuation.yield(value);
        }
    }

    /// Stores `continuation` under `token`, or removes the token's entry when given none.
    void setContinuation(std::optional<Continuation> continuation, const TokenRef& token) {
        std::optional<Continuation> removed;
        continuations_.withLock([&](Map& map) {
            if (continuation) {
                map.insert_or_assign(token, std::move(*continuation));
            } else if (auto it = map.find(token); it != map.end()) {
                removed.emplace(std::move(it->second));
                map.erase(it);
            }
        });
        // `removed` is released here, outside the lock: it may be the stream's last continuation.
    }

    std::size_t count() const {
        return continuations_.withLock([](const Map& map) { return map.size(); });
    }

private:
    StreamContinuations() = default;
    using Map = std::unordered_map<TokenRef, Continuation>;
    platform::Locked<Map> continuations_;
};

} // namespace vtr
