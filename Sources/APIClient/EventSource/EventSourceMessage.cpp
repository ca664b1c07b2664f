/*
 * Reads classified stream lines and tells the caller, by a step, what to do with each one. Event
 * names are remembered until a data line uses them; that line is skipped, handed over as text, or
 * applied as a patch to the JSON document of its channel. The parsing context carries index,
 * documents and last patch, so a later reader can resume from a snapshot. After a data line the
 * caller takes any snapshot first and then closes the line, since closing clears the per-line
 * state. At the end of the stream the reader decides whether it finished properly or broke off.
 */
#include "APIClient/EventSource/EventSourceMessage.h"

#include "CoreToolbelt/Optional.h"
#include "CoreToolbelt/SourceLocation.h"

#include "Platform/Foundation/CancellationError.h"
#include "Platform/Foundation/URLError.h"

namespace vtr {

void EventSourceMessageParsingContext::encode(platform::coding::Encoder& encoder) const {
    auto container = encoder.container();
    container.encode("eventIndex", eventIndex);
    container.encode("bytesSinceLastMessage", bytesSinceLastMessage);
    container.encodeIfPresent("encodingFormat", encodingFormat);
    // Channels are numbers, but the keys of a container are text, so channel 2 is written under
    // "2".
    auto channels = container.nestedContainer("lastJSONMessageByChannel");
    for (const auto& [channel, document] : lastJSONMessageByChannel)
        channels.encode(std::to_string(channel), document);
    container.encodeIfPresent("lastJSONPatch", lastJSONPatch);
}

const Log& eventSourceLog() {
    static const Log log("event_source");
    return log;
}

namespace detail {

namespace {

constexpr const char* deltaKeyPrefix = "ios.delta_streaming";

std::string operationName(JSONPatch::Operation operation) {
    switch (operation) {
    case JSONPatch::Operation::add:
        return "add";
    case JSONPatch::Operation::remove:
        return "remove";
    case JSONPatch::Operation::replace:
        return "replace";
    case JSONPatch::Operation::append:
        return "append";
    case JSONPatch::Operation::truncate:
        return "truncate";
    case JSONPatch::Operation::patch:
        return "patch";
    }
    // Reached only by a value outside the enumerators above.
    return "";
}

// Describes a patch for the error log. Absent parts are entered as empty attributes, not skipped,
// so the log shows which ones were missing. The value goes in only in its redacted form.
Attributes patchAttributes(const JSONPatch& patch) {
    static const JSONValue::KeySet allowed{"o", "p"};
    Attributes attributes;
    attributes.insert_or_assign("patch.channel", patch.channel ? AttributeValue(*patch.channel)
                                                               : AttributeValue(std::nullopt));
    attributes.insert_or_assign("patch.operation", patch.operation
                                                       ? AttributeValue(operationName(*patch.operation))
                                                       : AttributeValue(std::nullopt));
    attributes.insert_or_assign("patch.path", patch.path ? AttributeValue(patch.path->string())
                                                         : AttributeValue(std::nullopt));
    attributes.insert_or_assign("patch.value", patch.value()
                                                   ? AttributeValue(patch.value()->redacted(allowed))
                                                   : AttributeValue(std::nullopt));
    return attributes;
}

} // namespace

EventSourceReader::EventSourceReader(std::optional<EventSourceMessageParsingContext> resumingFrom,
                                     const platform::coding::JSONDecoder& decoder)
    : decoder_(decoder),
      context_(resumingFrom ? std::move(*resumingFrom) : EventSourceMessageParsingContext()),
      count_(context_.eventIndex) {}

EventSourceReader::Step EventSourceReader::read(const EventSourceLine& line) {
    using Case = EventSourceLine::Content::Case;
    // Counts the raw size of every line, comments and empty ones included, since the last data
    // line was closed.
    bytes_ += static_cast<std::int64_t>(line.raw().size());
    const auto kind = line.kind();
    if (kind != Case::emptyLine) {
        // These two flags are never reset; end() judges the whole stream by them.
        sawNonEmptyLine_ = true;
        if (!line.isLineDelimitedJSON())
            sawNonJSONLine_ = true;
    }
    switch (kind) {
    case Case::event:
        event_ = *line.eventText();
        return Step::nextLine;
    case Case::done:
        return Step::done;
    case Case::data:
        break;
    default:
        return Step::nextLine;
    }
    // Provisional until endDataLine() copies it to count_: with count_ at 4 this line is 5, and
    // stays 5 if read before closing. Pings and encoding announcements take an index too.
    context_.eventIndex = count_ + 1;
    // Points into the caller's line, which therefore has to live until endDataLine() clears the
    // pointer.
    text_ = line.dataText();
    if (event_ == "ping")
        return Step::endDataLine;
    if (event_ == "delta_encoding") {
        // Cleared first, so that an announcement that doesn't parse or isn't a string leaves no
        // format instead of the previous one. Such a failure is ignored on purpose and the stream
        // goes on.
        context_.encodingFormat.reset();
        try {
            const auto announced = JSONValue::parsing(*text_, decoder_);
            if (const auto* name = announced.asString())
                context_.encodingFormat.emplace(*name);
        } catch (const std::exception&) {
        }
        return Step::endDataLine;
    }
    if (event_ == "delta")
        return delta(*text_);
    return Step::decodeText;
}

// Decodes the delta, completes it from the previous one, and applies it to its channel's document,
// which starts as an empty object when the channel is new. Either failure is logged and thrown on
// to the caller.
EventSourceReader::Step EventSourceReader::delta(const std::string& text) {
    JSONPatch decoded;
    try {
        decoded = JSONPatch::decode(text, decoder_);
    } catch (const std::exception&) {
        eventSourceLog().error("Error decoding JSONPatch delta during streaming",
                               {.error = LoggedError(std::current_exception()),
                                .attributeKeyPrefix = std::optional<std::string>(deltaKeyPrefix),
                                .attributes = Attributes{}});
        throw;
    }
    // Channel, operation and path carry over from the previous delta; the value never does.
    if (const auto& last = context_.lastJSONPatch) {
        // After a delta with channel 2, append and a path, one holding only a value appends that
        // value at the same path of channel 2.
        decoded = JSONPatch(decoded.channel ? decoded.channel : last->channel,
                            decoded.operation ? decoded.operation : last->operation,
                            decoded.path ? std::move(decoded.path) : last->path, decoded.value());
    }
    // Stored only now because last refers to the patch being replaced. The completed form is kept,
    // so omitted parts can carry over through any number of deltas.
    context_.lastJSONPatch = std::move(decoded);
    const JSONPatch& effective = *context_.lastJSONPatch;
    try {
        // The file's id is made for the error only, not for every delta.
        const auto channel = effective.channel ? *effective.channel
                                               : unwrapped(effective.channel, fileID(__FILE__), __LINE__,
                                                           "messages(resumingFrom:decoder:)");
        // Patched where it lies: a failed delta ends the stream, so a partly patched document is
        // never read, and a document no message shares any more grows without being copied.
        auto& slot = context_.lastJSONMessageByChannel.try_emplace(channel, JSONValue(JSONValue::Object()))
                         .first->second;
        const platform::coding::JSONEncoder encoder;
        effective.applyInPlace(slot, encoder, decoder_);
        // Points into context_, so the document is valid for reading only until the next delta
        // changes it.
        document_ = &slot;
    } catch (const std::exception&) {
        eventSourceLog().error("Error applying JSONPatch diff",
                               {.error = LoggedError(std::current_exception()),
                                .attributeKeyPrefix = std::optional<std::string>(deltaKeyPrefix),
                                .attributes = patchAttributes(effective)});
        throw;
    }
    return Step::decodeDocument;
}

// Call it before endDataLine(), which sets bytes_ back to zero. The index is already that of the
// current data line.
EventSourceMessageParsingContext EventSourceReader::snapshot() {
    context_.bytesSinceLastMessage = bytes_;
    return context_;
}

void EventSourceReader::logDecodeFailure(const std::string& typeName, const std::exception_ptr& error,
                                         bool fromDocument) const {
    // Cuts the namespaces off: "vtr::detail::Message" is logged as "Message", and a name without
    // "::" stays whole.
    const auto dot = typeName.rfind("::");
    std::string message = "Could not decode the expected object " +
                          (dot == std::string::npos ? typeName : typeName.substr(dot + 2)) + ". Continuing";
    // A document may still be incomplete while deltas build it, so this case is logged as
    // information, without the error.
    if (fromDocument)
        eventSourceLog().info(std::move(message));
    else
        eventSourceLog().error(std::move(message), {.error = LoggedError(error)});
}

// Needed after every data line, skipped ones too. Without it the next data line would get the same
// index and still see the old event name.
void EventSourceReader::endDataLine() {
    count_ = context_.eventIndex;
    event_.reset();
    bytes_ = 0;
    text_ = nullptr;
    document_ = nullptr;
}

// Returns the error to finish with, or null for a proper end. Cancellation is tested first and
// wins even when the end marker was seen.
std::exception_ptr EventSourceReader::end(bool sawDone, bool cancelled) const {
    if (cancelled)
        return std::make_exception_ptr(platform::CancellationError());
    if (sawDone)
        return nullptr;
    // A stream of bare JSON objects needs no terminator.
    if (sawNonEmptyLine_ && !sawNonJSONLine_)
        return nullptr;
    // Reached when the marker is missing and the stream was empty or had any non-JSON line, a
    // comment being enough. It is counted, then reported as a lost connection.
    eventSourceLog().count(
        "missing_done_message", 1, "ios.",
        StatscTagDictionary{{"ios.sse.done_required", statsc::TagValue(true)}},
        {.userIdentityOverride = std::nullopt, .additionalGlobalTags = std::nullopt, .logToConsole = true},
        true);
    return std::make_exception_ptr(platform::URLError(platform::URLError::networkConnectionLost));
}

} // namespace detail

} // namespace vtr
