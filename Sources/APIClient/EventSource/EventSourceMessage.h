#pragma once

#include "APIClient/EventSource/EventSourceLine.h"
#include "APICore/ConversationDetailMetadata.h"
#include "CodableToolbelt/ResilientCodableEnum.h"
#include "CoreToolbelt/JSON/JSONPatch.h"
#include "CoreToolbelt/JSON/JSONValue.h"
#include "VTRLogging/Log.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Coding/JSON.h"
#include "Platform/Coding/Value.h"
#include "Platform/Concurrency/AsyncSequence.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/TypeName.h"

#include <boost/asio/this_coro.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vtr {

/// The reader's state as a consumer sees it; every message carries a snapshot, and a new reading
/// resumes from one. Copies share the channel documents (JSONValue is copy-on-write).
struct EventSourceMessageParsingContext {
    /// Data lines read so far, across resumptions; a message carries its own line's number.
    std::int64_t eventIndex = 0;
    /// UTF-8 bytes of the lines since the previous data line, this message's line included,
    /// terminators not counted.
    std::int64_t bytesSinceLastMessage = 0;
    /// The format the last "delta_encoding" event announced.
    std::optional<ResilientCodableEnum<KnownStreamEncodingFormat>> encodingFormat;
    /// The current document of every channel that received a delta.
    std::map<std::int64_t, JSONValue> lastJSONMessageByChannel;
    /// The last delta after inheritance.
    std::optional<JSONPatch> lastJSONPatch;

    /// "eventIndex", "bytesSinceLastMessage", "encodingFormat" (when present),
    /// "lastJSONMessageByChannel" (an object keyed by the channels' decimal texts),
    /// "lastJSONPatch" (when present).
    void encode(platform::coding::Encoder& encoder) const;
};

/// One message of an event stream: the reader's state, the event name of its data line and the
/// decoded payload.
template <typename T>
struct EventSourceMessage {
    EventSourceMessage(std::optional<EventSourceMessageParsingContext> parsingContext,
                       std::optional<std::string> event, T data)
        : parsingContext(parsingContext ? std::move(*parsingContext) : EventSourceMessageParsingContext()),
          event(std::move(event)), data(std::move(data)) {}

    EventSourceMessageParsingContext parsingContext;
    std::optional<std::string> event;
    T data;

    /// "parsingContext", "event" (when present), "data".
    template <typename Encoder>
    void encode(Encoder& encoder) const {
        auto container = encoder.container();
        container.encode("parsingContext", parsingContext);
        container.encodeIfPresent("event", event);
        container.encode("data", data);
    }
};

/// The log of the event-stream reader, "event_source".
const Log& eventSourceLog();

namespace detail {

/// The reading state of one stream, without the payload type: the templated loop of `messages`
/// asks it what each line means and hands back what decoding gave.
class EventSourceReader {
public:
    /// What the loop does after a line.
    enum class Step {
        nextLine,       // nothing to decode
        decodeText,     // decode `text()`, then `endDataLine()`
        decodeDocument, // decode `document()`, then `endDataLine()`
        endDataLine,    // a data line that yields nothing: `endDataLine()`
        done            // "[DONE]": stop reading
    };

    EventSourceReader(std::optional<EventSourceMessageParsingContext> resumingFrom,
                      const platform::coding::JSONDecoder& decoder);

    /// Reads one line. A delta that cannot be read or applied is logged and thrown.
    Step read(const EventSourceLine& line);
    /// Whether reading `line` patches a channel's document, which copies the document when a
    /// message still holds it.
    bool patchesDocument(const EventSourceLine& line) const {
        return line.kind() == EventSourceLine::Content::Case::data && event_ == "delta";
    }
    /// The payload text of the current data line.
    const std::string& text() const { return *text_; }
    /// The channel document the current delta produced; the reader's own, which it may lend
    /// (`JSONValue::readingCodingTree`) while no message is taken.
    JSONValue& document() { return *document_; }
    /// The message of the current data line: a snapshot of the context with the byte count.
    EventSourceMessageParsingContext snapshot();
    const std::optional<std::string>& event() const { return event_; }
    /// Logs a payload that did not decode: at error level with the error for a plain data line,
    /// at info level without it for a delta's document.
    void logDecodeFailure(const std::string& typeName, const std::exception_ptr& error,
                          bool fromDocument) const;
    void endDataLine();
    /// The end rule: nothing for a normal end, else the error the stream ends with (counting the
    /// missing "[DONE]" once).
    std::exception_ptr end(bool sawDone, bool cancelled) const;

private:
    Step delta(const std::string& text);

    platform::coding::JSONDecoder decoder_;
    EventSourceMessageParsingContext context_;
    std::int64_t count_ = 0;
    std::int64_t bytes_ = 0;
    std::optional<std::string> event_;
    bool sawNonEmptyLine_ = false;
    bool sawNonJSONLine_ = false;
    const std::string* text_ = nullptr;
    JSONValue* document_ = nullptr;
};

// Lines read at most between two hand-overs of the reading thread to a consumer woken meanwhile:
// the consumer waits no longer than that for a message, and a hand-over's cost is shared by the
// messages of that many lines.
inline constexpr int linesPerHandOver = 64;

// Decodes the document's coding tree as it stands: no JSON text between, and the texts the
// document alone holds lent rather than copied. Out of line, so that the loop over the lines,
// which runs for every line, stays small.
template <typename T>
[[gnu::noinline]] T decodeDocument(JSONValue& document, const platform::coding::JSONDecoder& decoder) {
    return document.readingCodingTree(
        [&](const platform::coding::Value& tree) { return decoder.template decode<T>(tree); });
}

template <typename T, typename Lines>
platform::Awaitable<void>
readEventSource(Lines lines, std::shared_ptr<EventSourceReader> reader, platform::coding::JSONDecoder decoder,
                typename platform::AsyncStream<EventSourceMessage<T>>::Continuation out) {
    std::optional<decltype(lines.makeAsyncIterator())> iterator(lines.makeAsyncIterator());
    bool sawDone = false;
    // A consumer waiting on the reader's thread pool takes the messages on the reading thread, in
    // batches: it is woken to run when the reader suspends for input or hands over, not on a thread
    // of its own for every message.
    const auto executor = co_await boost::asio::this_coro::executor;
    int linesSinceHandOver = 0;
    try {
        for (;;) {
            // Lines the source already holds are taken without a suspension each.
            std::optional<EventSourceLine> line;
            if constexpr (requires { iterator->nextIfReady(); })
                line = iterator->nextIfReady();
            if (!line) {
                auto awaited = co_await iterator->next();
                if (!awaited)
                    break;
                line = std::move(awaited);
            }
            // Before a delta too: the consumer lets go of the messages that hold the document, so
            // that the delta patches it where it lies.
            if (++linesSinceHandOver >= linesPerHandOver || reader->patchesDocument(*line)) {
                linesSinceHandOver = 0;
                out.handOver();
            }
            const auto step = reader->read(*line);
            if (step == EventSourceReader::Step::done) {
                sawDone = true;
                break;
            }
            if (step == EventSourceReader::Step::nextLine)
                continue;
            if (step != EventSourceReader::Step::endDataLine) {
                const bool fromDocument = step == EventSourceReader::Step::decodeDocument;
                std::optional<T> value;
                try {
                    if (fromDocument) {
                        value.emplace(decodeDocument<T>(reader->document(), decoder));
                    } else {
                        value.emplace(decoder.template decode<T>(reader->text()));
                    }
                } catch (const std::exception&) {
                    reader->logDecodeFailure(platform::typeName<T>(), std::current_exception(), fromDocument);
                }
                if (value)
                    out.yieldDeferringWake(
                        EventSourceMessage<T>(reader->snapshot(), reader->event(), std::move(*value)),
                        executor);
            }
            reader->endDataLine();
        }
    } catch (...) {
        out.finish(std::current_exception());
        co_return;
    }
    // Nothing after the end is read: the line source goes before the end is reported.
    iterator.reset();
    const bool cancelled = co_await platform::isCancelled();
    out.finish(reader->end(sawDone, cancelled));
}

} // namespace detail

/// The messages of a stream of event-source lines (any asynchronous sequence of
/// `EventSourceLine`, which may throw), payloads decoded as T with `decoder`. Reading starts at
/// once, in a task of its own that owns the reading state; messages wait in an unbounded buffer.
/// Plain data lines decode as T (a failure is logged and skipped); "ping" data is skipped;
/// "delta_encoding" sets the announced format; "delta" lines are JSON patches applied to their
/// channel's document, each yielding the whole document decoded as T. The stream ends normally at
/// "[DONE]" or, without it, after a stream of JSON-object lines only; otherwise with
/// `URLError::networkConnectionLost` and the metric "missing_done_message". A line the sequence
/// throws ends it with that error. Ending or dropping the stream cancels the reading task.
template <typename T, platform::AsyncSequence Lines>
platform::AsyncStream<EventSourceMessage<T>>
messages(Lines lines, std::optional<EventSourceMessageParsingContext> resumingFrom,
         const platform::coding::JSONDecoder& decoder) {
    auto [stream, continuation] = platform::AsyncStream<EventSourceMessage<T>>::makeStream();
    auto reader = std::make_shared<detail::EventSourceReader>(std::move(resumingFrom), decoder);
    auto task =
        platform::Task<void>::spawn([lines = std::move(lines), reader, decoder, continuation]() mutable {
            return detail::readEventSource<T>(std::move(lines), std::move(reader), std::move(decoder),
                                              std::move(continuation));
        });
    continuation.setOnTermination([task](auto) { task.cancel(); });
    return stream;
}

} // namespace vtr
