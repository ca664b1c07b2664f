/*
 * Turns one raw line of an event stream into a typed content. The constructor tests in a fixed
 * order: WebSocket announcement, whole-line JSON, line without a colon, comment, then named field.
 * The texts it stores are copies, so they don't depend on the raw line.
 */
#include "APIClient/EventSource/EventSourceLine.h"

namespace vtr {

namespace {

bool isWhitespaceOrNewline(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Names match exactly, so "Data" becomes Unknown. The end marker must match exactly too: with a
// trailing space it is ordinary data.
EventSourceLine::Content field(std::string_view name, std::string value) {
    using C = EventSourceLine::Content;
    if (name == "data") {
        if (value == "[DONE]")
            return C{C::Done{}};
        return C{C::Data{std::move(value)}};
    }
    if (name == "id")
        return C{C::Id{std::move(value)}};
    if (name == "event")
        return C{C::Event{std::move(value)}};
    if (name == "retry")
        return C{C::Retry{std::move(value)}};
    return C{C::Unknown{std::string(name), std::move(value)}};
}

} // namespace

EventSourceLine::EventSourceLine(std::string raw) : raw_(std::move(raw)) {
    const std::string_view line = raw_;
    const auto colon = line.find(':');
    const std::string_view first = line.substr(0, colon);
    // Tested before the JSON check, because such a line usually ends in a brace and would
    // otherwise pass as data.
    if (first == R"({"wss_url")")
        throw EventSourceLineError::webSocketUpgrade(raw_);
    // A whole-line JSON object is data before any field is read: its own colons never split it.
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && isWhitespaceOrNewline(line[begin]))
        ++begin;
    while (end > begin && isWhitespaceOrNewline(line[end - 1]))
        --end;
    // Only the outer braces are looked at, nothing is parsed, so "{x}" counts as well. The content
    // loses the surrounding whitespace, while raw_ keeps it.
    if (end > begin && line[begin] == '{' && line[end - 1] == '}') {
        content_ = Content{Content::Data{std::string(line.substr(begin, end - begin))}};
        isLineDelimitedJSON_ = true;
        return;
    }
    // The whole line is then the name: "data" alone gives a Data with empty text, and a line of
    // only spaces is Unknown, not EmptyLine.
    if (colon == std::string_view::npos) {
        if (line.empty())
            content_ = Content{Content::EmptyLine{}};
        else
            content_ = field(line, std::string());
        return;
    }
    std::string_view value = line.substr(colon + 1);
    if (first.empty()) {
        content_ = Content{Content::Comment{std::string(value)}};
        return;
    }
    // Just one space goes: "data:  x" with two spaces yields " x". Comments have returned by now
    // and keep theirs.
    if (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    content_ = field(first, std::string(value));
}

const std::string* EventSourceLine::dataText() const {
    const auto* data = std::get_if<Content::Data>(&content_.value);
    return data ? &data->text : nullptr;
}

const std::string* EventSourceLine::eventText() const {
    const auto* event = std::get_if<Content::Event>(&content_.value);
    return event ? &event->text : nullptr;
}

} // namespace vtr
