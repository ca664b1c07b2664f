/*
 * Turns a coding tree into JSON text and JSON text into a coding tree. Writing walks the tree
 * recursively and appends to one string, tracking the open containers so that an error can name
 * its place. Reading is driven by Boost.JSON's SAX parser, whose callbacks either build the tree
 * on a stack of open containers or hand the members of a one-level object straight to a caller's
 * function. Both readers take the complete text in one call and count leftover input as failure.
 */
#include "Platform/Coding/JSON.h"

#include "Platform/Coding/JSONNumberFormat.h"
#include "Platform/Foundation/ByteWords.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace platform::coding {

// ---- writing ----

namespace {

// State of one walk over a tree. Indent and path are raised before a container's children and
// lowered after them, so they are back at their old values when write returns.
class JSONWriter {
public:
    JSONWriter(std::string& out, JSONEncoder::OutputFormatting formatting)
        : out_(out), pretty_(contains(formatting, JSONEncoder::OutputFormatting::prettyPrinted)),
          sorted_(contains(formatting, JSONEncoder::OutputFormatting::sortedKeys)),
          escapeSlashes_(!contains(formatting, JSONEncoder::OutputFormatting::withoutEscapingSlashes)) {}

    void write(const Value& v) {
        switch (v.kind()) {
        case Value::Kind::null:
            out_ += "null";
            return;
        case Value::Kind::boolean:
            out_ += *v.getIf<bool>() ? "true" : "false";
            return;
        case Value::Kind::integer:
            writeInteger(*v.getIf<std::int64_t>());
            return;
        case Value::Kind::unsignedInteger:
            writeInteger(*v.getIf<std::uint64_t>());
            return;
        case Value::Kind::floatingPoint:
            writeDouble(*v.getIf<double>());
            return;
        case Value::Kind::string:
            writeString(*v.getIf<std::string>());
            return;
        case Value::Kind::uuid:
            writeString(v.getIf<platform::UUID>()->uuidString());
            return;
        case Value::Kind::url:
            writeString(v.getIf<platform::URL>()->absoluteString());
            return;
        // A date that the encoder's strategy left unconverted (deferredToDate) becomes seconds
        // since the reference date; it goes through writeDouble, so a non-finite one throws.
        case Value::Kind::date:
            writeDouble(v.getIf<platform::Date>()->timeIntervalSinceReferenceDate());
            return;
        case Value::Kind::data:
            writeString(v.getIf<Data>()->base64EncodedString());
            return;
        case Value::Kind::array:
            writeArray(v.asArray());
            return;
        case Value::Kind::object:
            writeObject(v.asObject());
            return;
        }
    }

    void writeText(std::string_view text) { writeString(text); }

private:
    // One level of the path to the current value: a key for an object entry, or a null key and an
    // index for an array element. The key is borrowed from the tree, which must stay unchanged
    // during the walk.
    struct Step {
        const std::string* key;
        std::size_t index;
    };

    template <typename I>
    void writeInteger(I i) {
        // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so the
        // conversion fits and ec needs no test.
        char buffer[24];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, i);
        out_.append(buffer, end);
    }

    void writeDouble(double d) {
        // JSON has no spelling for NaN or the infinities, so they are refused, with the path of
        // the offending value.
        if (!std::isfinite(d)) {
            const char* name = std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
            throw EncodingError::invalidValue(
                name, {path(), std::string("Unable to encode Double.") + name + " directly in JSON.", {}});
        }
        appendJSONNumber(out_, d);
    }

    /// Whether any of the eight bytes of `word` is a control character, a quote, a backslash or
    /// (when slashes are escaped) a slash: a word without any is copied as it stands.
    bool mayNeedEscape(bytewords::Word word) const {
        using namespace bytewords;
        // Must catch any byte for which needsEscape is true, or it would be copied raw. A false
        // alarm would merely send the word to the byte by byte scan.
        return (below(word, 0x20) | equalTo(word, '"') | equalTo(word, '\\') |
                (escapeSlashes_ ? equalTo(word, '/') : 0)) != 0;
    }

    // Takes an unsigned char because, where char is signed, UTF-8 bytes from 0x80 up would be
    // negative and pass for control characters. As it is, they are copied unchanged.
    bool needsEscape(unsigned char c) const {
        return c < 0x20 || c == '"' || c == '\\' || (c == '/' && escapeSlashes_);
    }

    void writeString(std::string_view s) {
        static constexpr char hex[] = "0123456789abcdef";
        out_ += '"';
        // Start of the text not yet copied. For a"b the scan stops at 1, appends a and the escaped
        // quote, and sets mark to 2; the append after the loop then adds b.
        std::size_t mark = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Most text needs no escape: skip it eight bytes at a time.
            for (; i + sizeof(bytewords::Word) <= s.size() && !mayNeedEscape(bytewords::load(s.data() + i));
                 i += sizeof(bytewords::Word)) {
            }
            // The tail, and the word that holds a special character, byte by byte.
            while (i < s.size() && !needsEscape(static_cast<unsigned char>(s[i])))
                ++i;
            if (i == s.size())
                break;
            const auto c = static_cast<unsigned char>(s[i]);
            const char* escape = nullptr;
            // Room for a backslash, u, two zeros, two hex digits and the terminator that the
            // append of a C string needs.
            char unicode[7];
            switch (c) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '/':
                if (escapeSlashes_)
                    escape = "\\/";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\f':
                escape = "\\f";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\t':
                escape = "\\t";
                break;
            default:
                if (c < 0x20) {
                    std::memcpy(unicode, "\\u00", 4);
                    // The high four bits give the first digit and the low four the second: 0x1f
                    // becomes 1 and f.
                    unicode[4] = hex[c >> 4];
                    unicode[5] = hex[c & 15];
                    unicode[6] = 0;
                    escape = unicode;
                }
            }
            if (escape) {
                out_.append(s.data() + mark, i - mark);
                out_ += escape;
                mark = i + 1;
            }
        }
        out_.append(s.data() + mark, s.size() - mark);
        out_ += '"';
    }

    void newlineAndIndent() {
        out_ += '\n';
        out_.append(indent_ * 2, ' ');
    }

    void writeArray(const Array& array) {
        out_ += '[';
        if (pretty_) {
            out_ += '\n';
            ++indent_;
        }
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (i > 0)
                out_ += pretty_ ? ",\n" : ",";
            if (pretty_)
                out_.append(indent_ * 2, ' ');
            // Pushed before the element is written, so an error inside it names this index. A
            // throw skips the pop and abandons the writer as well.
            path_.push_back({nullptr, i});
            write(array[i]);
            path_.pop_back();
        }
        closeContainer(']');
    }

    void writeObject(const Object& object) {
        out_ += '{';
        if (pretty_) {
            out_ += '\n';
            ++indent_;
            // With no entries the indent is left out, so a pretty empty object is an opening
            // brace, an empty line and the closing brace on its own line.
            if (!object.empty())
                out_.append(indent_ * 2, ' ');
        }
        // The lambda is mutable and keeps `first` between calls, so it must be called directly and
        // not copied per entry. The first entry's indent was written above; later ones write a
        // comma, and when pretty a line break and indent, before themselves.
        auto writeEntry = [&, first = true](const Object::Entry& entry) mutable {
            if (!first) {
                if (pretty_) {
                    out_ += ",\n";
                    out_.append(indent_ * 2, ' ');
                } else {
                    out_ += ',';
                }
            }
            first = false;
            writeString(entry.first);
            out_ += pretty_ ? " : " : ":";
            path_.push_back({&entry.first, 0});
            write(entry.second);
            path_.pop_back();
        };
        if (sorted_ && object.size() > 1) {
            // Keys in the order of their UTF-8 bytes.
            std::vector<const Object::Entry*> entries;
            entries.reserve(object.size());
            for (const auto& entry : object)
                entries.push_back(&entry);
            // std::string compares bytes as unsigned, so B (0x42) comes before a (0x61), and
            // non-ASCII characters follow both. Sorting pointers leaves the const tree in its own
            // order.
            std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
            for (const auto* entry : entries)
                writeEntry(*entry);
        } else {
            for (const auto& entry : object)
                writeEntry(entry);
        }
        closeContainer('}');
    }

    void closeContainer(char close) {
        if (pretty_) {
            // Lowered first, so the bracket lines up with the line that opened the container: from
            // depth 2 it is indented by two spaces, not four.
            --indent_;
            newlineAndIndent();
        }
        out_ += close;
    }

    // Built only when an error is thrown; the walk itself just pushes and pops cheap steps.
    CodingPath path() const {
        CodingPath p;
        for (const auto& step : path_)
            p.push_back(step.key ? CodingKey(*step.key) : CodingKey::index(step.index));
        return p;
    }

    std::string& out_;
    bool pretty_, sorted_, escapeSlashes_;
    std::size_t indent_ = 0;
    std::vector<Step> path_;
};

} // namespace

std::string JSONEncoder::write(const Value& tree) const {
    return write(tree, outputFormatting);
}

std::string JSONEncoder::write(const Value& tree, OutputFormatting formatting) {
    std::string out;
    JSONWriter(out, formatting).write(tree);
    return out;
}

// Appends without clearing `out`. If a number cannot be written, the exception leaves the text
// appended so far in place.
void JSONEncoder::write(std::string& out, const Value& tree, OutputFormatting formatting) {
    JSONWriter(out, formatting).write(tree);
}

// Writes a lone quoted string. Of the formatting flags only the one for slashes has an effect
// here.
void JSONEncoder::writeString(std::string& out, std::string_view text, OutputFormatting formatting) {
    JSONWriter(out, formatting).writeText(text);
}

// ---- reading ----

namespace {

// What Boost.JSON's SAX parser asks of every handler here: none of the parser's own size limits,
// and the two names the callbacks use.
struct SaxHandlerBase {
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    using ec_t = boost::json::error_code;
    using sv = boost::json::string_view;
};

// Builds the coding tree straight from Boost.JSON's SAX parser. Numbers written with a fraction
// or an exponent (and integers beyond 64 bits) are converted from their text with from_chars,
// which rounds correctly; the parser's own conversion can be off by an ulp.
class TreeBuilder : public SaxHandlerBase {
public:
    bool on_document_begin(ec_t&) { return true; }
    bool on_document_end(ec_t&) { return true; }

    bool on_array_begin(ec_t&) {
        // The container grows in its own frame and moves into its parent when it ends, so the last
        // frame is the innermost open container.
        frames_.push_back(Frame{Value::array(), {}});
        return true;
    }
    bool on_array_end(std::size_t, ec_t&) { return finishContainer(); }
    bool on_object_begin(ec_t&) {
        frames_.push_back(Frame{Value::object(), {}});
        return true;
    }
    bool on_object_end(std::size_t, ec_t&) {
        // Done once at the end because add appends entries without looking for an equal key.
        removeDuplicateKeys(frames_.back().container.asObject());
        return finishContainer();
    }

    bool on_string_part(sv s, std::size_t, ec_t&) {
        // The parser may deliver a string in pieces; on_string brings the last one. Keys share
        // this buffer, which works because a key is complete before its value starts.
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(sv s, std::size_t, ec_t&) {
        text_.append(s.data(), s.size());
        add(Value(std::move(text_)));
        text_.clear();
        return true;
    }
    bool on_key_part(sv s, std::size_t, ec_t&) {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_key(sv s, std::size_t, ec_t&) {
        text_.append(s.data(), s.size());
        // The key waits in the object's frame until its value is complete. A nested container has
        // a frame of its own, so its keys do not overwrite this one.
        frames_.back().key = std::move(text_);
        text_.clear();
        return true;
    }

    bool on_number_part(sv s, ec_t&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, sv, ec_t&) {
        // The integer is already exact, so any text collected from earlier pieces is dropped, or
        // it would prefix the next number.
        number_.clear();
        add(Value(i));
        return true;
    }
    bool on_uint64(std::uint64_t u, sv, ec_t&) {
        number_.clear();
        add(Value(u));
        return true;
    }
    bool on_double(double d, sv s, ec_t&) {
        // Completes the text begun by on_number_part, since from_chars needs the whole number in
        // one piece.
        number_.append(s.data(), s.size());
        double exact = d;
        const char* begin = number_.data();
        const char* end = begin + number_.size();
        const auto result = std::from_chars(begin, end, exact);
        // from_chars reports this for both 1e400 and 1e-400, so the parser's own value d is used
        // to tell too large from too small.
        if (result.ec == std::errc::result_out_of_range) {
            // Too small a number reads as the parser's nearest value (zero or a subnormal); too
            // large a one has no double at all, and the document is refused rather than read as
            // infinity, which no format of ours can write back.
            if (std::isinf(d) || std::abs(d) > std::numeric_limits<double>::max()) {
                // Recorded while the frames are still open, because they supply the path.
                // Returning false stops the parse, and JSONDecoder::parse then throws this error.
                unrepresentable_ = DecodingError::dataCorrupted(
                    {codingPath(), "Parsed JSON number <" + number_ + "> does not fit in Double.", nullptr});
                number_.clear();
                return false;
            }
            exact = d;
        }
        number_.clear();
        add(Value(exact));
        return true;
    }
    bool on_bool(bool b, ec_t&) {
        add(Value(b));
        return true;
    }
    bool on_null(ec_t&) {
        add(Value());
        return true;
    }
    bool on_comment_part(sv, ec_t&) { return true; }
    bool on_comment(sv, ec_t&) { return true; }

    // Moves the tree out, so it is meant for one call after a successful parse.
    Value takeResult() { return std::move(result_); }
    /// The error of a number no double holds, once the parse stopped at one.
    const std::optional<DecodingError>& unrepresentable() const { return unrepresentable_; }

private:
    struct Frame {
        Value container;
        std::string key;
    };

    void add(Value v) {
        // With no container open, the value is the document itself, whether a lone scalar or the
        // outermost container just finished.
        if (frames_.empty()) {
            result_ = std::move(v);
        } else if (Frame& top = frames_.back(); top.container.isArray()) {
            top.container.asArray().push_back(std::move(v));
        } else {
            top.container.asObject().appendUnchecked(std::move(top.key), std::move(v));
            top.key.clear();
        }
    }

    // Where the value being read goes: the keys and positions of the open containers.
    CodingPath codingPath() const {
        CodingPath path;
        for (const Frame& frame : frames_) {
            // Finished elements are already stored, so the size is the index of the one being
            // read. For {"a":[1,2,1e400]} the path is a, then 2.
            if (frame.container.isArray())
                path.push_back(CodingKey::index(frame.container.asArray().size()));
            else
                path.emplace_back(frame.key);
        }
        return path;
    }

    bool finishContainer() {
        // The frame must be popped before add, which stores into the last frame; otherwise the
        // container would be added to its own emptied frame.
        Value done = std::move(frames_.back().container);
        frames_.pop_back();
        add(std::move(done));
        return true;
    }

    // A key given twice keeps its last value, as a dictionary built from the document would.
    static void removeDuplicateKeys(Object& object) {
        if (object.size() < 2)
            return;
        // Sorting pointers brings equal keys together without disturbing document order, and an
        // object without duplicates is left as it is.
        std::vector<const std::string*> keys;
        keys.reserve(object.size());
        for (const auto& entry : object)
            keys.push_back(&entry.first);
        std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
        if (std::adjacent_find(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a == *b; }) ==
            keys.end())
            return;
        // Setting the entries in document order lets later values replace earlier ones: a:1, b:2,
        // a:3 ends with a as 3 and b as 2.
        Object unique;
        for (auto& entry : object)
            unique.set(std::move(entry.first), std::move(entry.second));
        object = std::move(unique);
    }

    std::vector<Frame> frames_;
    std::string text_;
    std::string number_;
    Value result_;
    std::optional<DecodingError> unrepresentable_;
};

// Hands the members of a one-level object of scalars to a callback; refuses (stops the parse)
// at anything else, so that the caller falls back to the tree.
class FlatObjectReader : public SaxHandlerBase {
public:
    using Member = std::function<bool(std::string_view, const JSONDecoder::FlatValue&)>;

    // Keeps a reference to the function, which must therefore outlive the parser, as the parameter
    // of readFlatObject does.
    explicit FlatObjectReader(const Member& member) : member_(member) {}

    bool on_document_begin(ec_t&) { return true; }
    bool on_document_end(ec_t&) { return true; }
    bool on_array_begin(ec_t& ec) { return refuse(ec); }
    bool on_array_end(std::size_t, ec_t& ec) { return refuse(ec); }
    bool on_object_begin(ec_t& ec) {
        // The document itself only.
        if (opened_)
            return refuse(ec);
        // Stays set to the end, so any further object, nested in a member, is refused.
        opened_ = true;
        return true;
    }
    bool on_object_end(std::size_t, ec_t&) { return true; }
    bool on_string_part(sv s, std::size_t, ec_t&) {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(sv s, std::size_t, ec_t& ec) {
        text_.append(s.data(), s.size());
        return give(std::string_view(text_), ec);
    }
    bool on_key_part(sv s, std::size_t, ec_t&) {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(sv s, std::size_t, ec_t&) {
        // Repeated keys are not detected: the callback receives both members in document order,
        // while the tree keeps just the last.
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_number_part(sv, ec_t&) { return true; }
    bool on_int64(std::int64_t i, sv, ec_t& ec) { return give(i, ec); }
    // Integers above the int64 range and all doubles are left to the tree, where TreeBuilder also
    // converts doubles exactly from their text.
    bool on_uint64(std::uint64_t, sv, ec_t& ec) { return refuse(ec); }
    bool on_double(double, sv, ec_t& ec) { return refuse(ec); }
    bool on_bool(bool b, ec_t& ec) { return give(b, ec); }
    bool on_null(ec_t& ec) { return give(nullptr, ec); }
    bool on_comment_part(sv, ec_t&) { return true; }
    bool on_comment(sv, ec_t&) { return true; }

private:
    // A scalar outside the object is a document of another shape.
    bool give(const JSONDecoder::FlatValue& value, ec_t& ec) {
        // The key is a view of key_, cleared right after the call, so the callback must copy what
        // it keeps. By returning false the callback refuses the document, just as a wrong shape
        // does.
        if (!opened_ || !member_(key_, value))
            return refuse(ec);
        key_.clear();
        text_.clear();
        return true;
    }
    static bool refuse(ec_t& ec) {
        // Which error is set does not matter, since readFlatObject tests only whether there is
        // one.
        ec = boost::json::error::extra_data;
        return false;
    }

    const Member& member_;
    bool opened_ = false;
    std::string key_;
    std::string text_;
};

} // namespace

Value JSONDecoder::parse(std::string_view json) const {
    boost::json::parse_options options;
    // Nesting beyond this depth makes the parser fail, and the document is then reported as
    // invalid JSON.
    options.max_depth = maxDepth;
    boost::json::basic_parser<TreeBuilder> parser(options);
    boost::json::error_code ec;
    // The false says that no more input follows, so a document cut short is an error rather than a
    // parse waiting to be continued.
    const std::size_t consumed = parser.write_some(false, json.data(), json.size(), ec);
    // The parser stops after one complete document without complaint, so text behind it, such as
    // the x in {} x, has to be turned into an error here.
    if (!ec && consumed != json.size())
        ec = boost::json::error::extra_data;
    // Looked at before ec because on_double stops the parse without setting a code of its own, and
    // its error, which names the number and its path, must win over the general one.
    if (const auto& unrepresentable = parser.handler().unrepresentable())
        throw *unrepresentable;
    if (ec) {
        // The path is empty, as the error concerns the text as a whole; the parser's message
        // travels in the underlying error.
        throw DecodingError::dataCorrupted(
            {{},
             "The given data was not valid JSON.",
             std::make_exception_ptr(GenericError("NSCocoaErrorDomain", 3840, ec.message()))});
    }
    return parser.handler().takeResult();
}

// Returns false, without throwing a decoding error of its own, for invalid JSON, another shape or
// a refusal by the callback. Members may have been delivered by then, so the caller must discard
// them before falling back to parse. An empty object gives true with no calls.
bool JSONDecoder::readFlatObject(
    std::string_view json, const std::function<bool(std::string_view, const FlatValue&)>& member) const {
    boost::json::parse_options options;
    options.max_depth = maxDepth;
    boost::json::basic_parser<FlatObjectReader> parser(options, member);
    boost::json::error_code ec;
    const std::size_t consumed = parser.write_some(false, json.data(), json.size(), ec);
    // Both tests are needed: text after the closing brace leaves ec unset and shows only in the
    // count.
    return !ec && consumed == json.size();
}

} // namespace platform::coding
