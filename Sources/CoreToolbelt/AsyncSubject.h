#pragma once

#include "CoreToolbelt/StreamContinuations.h"
#include "CoreToolbelt/UnfairLock.h"

#include <memory>
#include <optional>

namespace vtr {

/// A multicast asynchronous sequence: every value sent reaches every reader iterating at that
/// moment, buffered without limit per reader. No replay, no current value. Copies share the readers;
/// when the last copy is released, every reader's iteration ends.
template <typename Element>
class AsyncSubject {
public:
    using Registry = StreamContinuations<Element>;
    using Iterator = typename platform::AsyncStream<Element>::Iterator;

    AsyncSubject() : continuations_(std::optional<std::shared_ptr<Registry>>(Registry::make())) {}

    /// Delivers `value` to the readers registered now, without waiting for them.
    void send(const Element& value) const {
        if (auto registry = continuations_.value()) {
            (*registry)->yield(value);
        }
    }

    /// Registers a new reader.
    Iterator makeAsyncIterator() const { return stream().makeAsyncIterator(); }

    /// A reader registered now, so it receives every value sent from here on, even before it is
    /// first awaited; it leaves when every copy of it and its iterators is gone.
    platform::AsyncStream<Element> stream() const {
        auto registry = continuations_.withLock([](const auto& r) { return r; });
        if (!registry) {
            auto [stream, continuation] = platform::AsyncStream<Element>::makeStream();
            continuation.finish();
            return stream;
        }
        return (*registry)->makeStream().stream;
    }

private:
    OSAllocatedUnfairLock<std::optional<std::shared_ptr<Registry>>> continuations_;
};

} // namespace vtr
