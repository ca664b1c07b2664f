#include "Platform/Concurrency/AsyncSequence.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace platform;

namespace {

template <typename S>
Awaitable<std::vector<int>> drain(S sequence) {
    std::vector<int> out;
    auto it = sequence.makeAsyncIterator();
    while (auto element = co_await it.next()) {
        out.push_back(*element);
    }
    co_return out;
}

} // namespace

TEST(AsyncStream, DeliversBufferedElementsThenEnds) {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    continuation.yield(1);
    continuation.yield(2);
    continuation.finish();
    auto erased = AnyAsyncSequence<int>::erasing(stream);
    EXPECT_EQ(spawn([erased] { return drain(erased); }).blockingValue(), (std::vector<int>{1, 2}));
}
