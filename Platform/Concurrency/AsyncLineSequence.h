#pragma once

#include "Platform/Concurrency/AsyncSequence.h"
#include "Platform/Foundation/Error.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform {

/// A line longer than the splitter's bound: the sequence ends with it instead of holding the line.
class LineTooLongError final : public Error {
public:
    explicit LineTooLongError(std::size_t limit) : limit_(limit) {}
    std::string description() const override {
        return "A line is longer than " + std::to_string(limit_) + " bytes.";
    }
    std::string domain() const override { return "platform.AsyncLineSequence"; }
    long code() const override { return 1; }

private:
    std::size_t limit_;
};

/// The lines of an asynchronous sequence of bytes (`std::uint8_t`) or of byte chunks (a
/// contiguous container of `std::uint8_t`), as the platform's `lines` of a byte sequence gives
/// them: split at LF, CRLF or a lone CR, each without its terminator; a last line without a
/// terminator is a line too. Empty lines are kept. The base's errors pass through; a line that
/// grows past `maximumLineLength` bytes ends the sequence with `LineTooLongError`.
template <AsyncSequence Base>
class AsyncLineSequence {
public:
    static constexpr std::size_t defaultMaximumLineLength = std::size_t{16} << 20;

    explicit AsyncLineSequence(Base base, std::size_t maximumLineLength = defaultMaximumLineLength)
        : base_(std::move(base)), maximumLineLength_(maximumLineLength) {}

    class Iterator {
        using BaseIterator = decltype(std::declval<const Base&>().makeAsyncIterator());
        using Element = AsyncSequenceElement<Base>;
        static constexpr bool bytewise = std::is_same_v<Element, std::uint8_t>;

    public:
        Awaitable<std::optional<std::string>> next() { return advance(state_); }
        /// For a base of chunks: the next line when the chunk at hand already holds the rest of
        /// it, taken without waiting; nothing when finding it needs more input or the sequence
        /// has ended, which `next()` then tells. The two may be mixed: each line comes once, in
        /// order. A line that grows past the bound throws `LineTooLongError` here too.
        std::optional<std::string> nextIfReady() requires(!bytewise) { return scan(*state_); }

    private:
        friend class AsyncLineSequence;

        static constexpr std::size_t unknown = static_cast<std::size_t>(-1);

        struct State {
            BaseIterator base;
            std::size_t maximumLineLength;
            Element chunk{}; // the chunk being split (chunked bases only)
            std::size_t position = 0;
            std::string line;
            bool afterCR = false; // the last byte ended a line with CR: an LF next belongs to it
            bool ended = false;
            // Where the next LF and CR of the chunk lie at or after `position` (the chunk's size
            // when there is none), or `unknown`: each is searched for again only once passed, so
            // a chunk of CR-only lines is not searched to its end for an LF at every line.
            std::size_t nextLF = unknown;
            std::size_t nextCR = unknown;
        };

        explicit Iterator(std::shared_ptr<State> state) : state_(std::move(state)) {}

        // Takes one byte; true when it ends the current line.
        static bool take(State& state, std::uint8_t byte) {
            if (state.afterCR) {
                state.afterCR = false;
                if (byte == '\n')
                    return false;
            }
            if (byte == '\n')
                return true;
            if (byte == '\r') {
                state.afterCR = true;
                return true;
            }
            if (state.line.size() >= state.maximumLineLength)
                throw LineTooLongError(state.maximumLineLength);
            state.line.push_back(static_cast<char>(byte));
            return false;
        }

        // A copy of exactly the line's size; the buffer keeps its room for the next line.
        static std::string takeLine(State& state) {
            std::string line(state.line);
            state.line.clear();
            return line;
        }

        // The first `byte` at or after `from` in the chunk (its size when there is none), searched
        // for only when `cached` lies before `from`.
        static std::size_t find(const char* bytes, std::size_t size, std::size_t from, char byte,
                                std::size_t& cached) {
            if (cached == unknown || cached < from) {
                const void* hit = std::memchr(bytes + from, byte, size - from);
                cached = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes) : size;
            }
            return cached;
        }

        // Splits the held chunk from its position: the next line it ends, taken as one range of the
        // chunk where no earlier bytes of the line are held, or nothing once the chunk is used up.
        static std::optional<std::string> scan(State& state) {
            const auto* bytes = reinterpret_cast<const char*>(state.chunk.data());
            const std::size_t size = state.chunk.size();
            while (state.position < size) {
                if (state.afterCR) {
                    state.afterCR = false;
                    if (bytes[state.position] == '\n') {
                        ++state.position;
                        continue;
                    }
                }
                const std::size_t start = state.position;
                const std::size_t end = std::min(find(bytes, size, start, '\n', state.nextLF),
                                                 find(bytes, size, start, '\r', state.nextCR));
                const std::size_t room = state.maximumLineLength - state.line.size();
                if (end - start > room)
                    throw LineTooLongError(state.maximumLineLength);
                if (end == size) {
                    state.line.append(bytes + start, end - start);
                    state.position = size;
                    return std::nullopt;
                }
                state.position = end + 1;
                state.afterCR = bytes[end] == '\r';
                if (state.line.empty())
                    return std::string(bytes + start, end - start);
                state.line.append(bytes + start, end - start);
                return takeLine(state);
            }
            return std::nullopt;
        }

        static Awaitable<std::optional<std::string>> advance(std::shared_ptr<State> state) {
            if (state->ended)
                co_return std::nullopt;
            for (;;) {
                if constexpr (bytewise) {
                    auto byte = co_await state->base.next();
                    if (!byte)
                        break;
                    if (take(*state, *byte))
                        co_return takeLine(*state);
                } else {
                    if (auto line = scan(*state))
                        co_return std::move(*line);
                    auto chunk = co_await state->base.next();
                    if (!chunk)
                        break;
                    state->chunk = std::move(*chunk);
                    state->position = 0;
                    state->nextLF = state->nextCR = unknown;
                }
            }
            state->ended = true;
            if (state->line.empty())
                co_return std::nullopt;
            co_return takeLine(*state);
        }

        std::shared_ptr<State> state_;
    };

    Iterator makeAsyncIterator() const {
        auto state = std::make_shared<typename Iterator::State>(
            typename Iterator::State{base_.makeAsyncIterator(), maximumLineLength_});
        return Iterator(std::move(state));
    }

private:
    Base base_;
    std::size_t maximumLineLength_;
};

} // namespace platform
