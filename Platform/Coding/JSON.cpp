#include "Platform/Coding/JSON.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/Coding/JSONNumberFormat.h"

namespace platform::coding {

// ---- writing ----

namespace {

class JSONWriter {
public:
    JSONWriter(std::string& out, JSONEncoder::OutputFormatting formatting)
        : out_(out),
          pretty_(contains(formatting, JSONEncoder::OutputFormatting::prettyPrinted)),
          sorted_(contains(formatting, JSONEncoder::OutputFormatting::sortedKeys)),
          escapeSlashes_(!contains(formatting, JSONEncoder::OutputFormatting::withoutEscapingSlashes)) {}

    void write(const Value& v) {
        switch (v.kind()) {
        case Value::Kind::null: out_ += "null"; return;
        case Value::Kind::boolean: out_ += *v.getIf<bool>() ? "true" : "false"; return;
        case Value::Kind::integer: writeInteger(*v.getIf<std::int64_t>()); return;
        case Value::Kind::unsignedInteger: writeInteger(*v.getIf<std::uint64_t>()); return;
        case Value::Kind::floatingPoint: writeDouble(*v.getIf<double>()); return;
        case Value::Kind::string: writeString(*v.getIf<std::string>()); return;
        case Value::Kind::uuid: writeString(v.getIf<platform::UUID>()->uuidString()); return;
        case Value::Kind::url: writeString(v.getIf<platform::URL>()->absoluteString()); return;
        case Value::Kind::date: writeDouble(v.getIf<platform::Date>()->timeIntervalSinceReferenceDate()); return;
        case Value::Kind::data: writeString(v.getIf<Data>()->base64EncodedString()); return;
        case Value::Kind::array: writeArray(v.asArray()); return;
        case Value::Kind::object: writeObject(v.asObject()); return;
        }
    }

private:
    struct Step {
        const std::string* key;
        std::size_t index;
    };

    template <typename I>
    void writeInteger(I i) {
        char buffer[24];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, i);
        out_.append(buffer, end);
    }

    void writeDouble(double d) {
        if (!std::isfinite(d)) {
            const char* name = std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
            throw EncodingError::invalidValue(
                name, {path(), std::string("Unable to encode Double.") + name + " directly in JSON.", {}});
        }
        appendJSONNumber(out_, d);
    }

    void writeString(std::string_view s) {
        static constexpr char hex[] = "0123456789abcdef";
        out_ += '"';
        std::size_t mark = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            const char* escape = nullptr;
            char unicode[7];
            switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '/':
                if (escapeSlashes_) escape = "\\/";
                break;
            case '\b': escape = "\\b"; break;
            case '\f': escape = "\\f"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            default:
                if (c < 0x20) {
                    std::memcpy(unicode, "\\u00", 4);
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
            if (i > 0) out_ += pretty_ ? ",\n" : ",";
            if (pretty_) out_.append(indent_ * 2, ' ');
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
            if (!object.empty()) out_.append(indent_ * 2, ' ');
        }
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
            for (const auto& entry : object) entries.push_back(&entry);
            std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
            for (const auto* entry : entries) writeEntry(*entry);
        } else {
            for (const auto& entry : object) writeEntry(entry);
        }
        closeContainer('}');
    }

    void closeContainer(char close) {
        if (pretty_) {
            --indent_;
            newlineAndIndent();
        }
        out_ += close;
    }

    CodingPath path() const {
        CodingPath p;
        for (const auto& step : path_) p.push_back(step.key ? CodingKey(*step.key) : CodingKey::index(step.index));
        return p;
    }

    std::string& out_;
    bool pretty_, sorted_, escapeSlashes_;
    std::size_t indent_ = 0;
    std::vector<Step> path_;
};

} // namespace

std::string JSONEncoder::write(const Value& tree) const { return write(tree, outputFormatting); }

std::string JSONEncoder::write(const Value& tree, OutputFormatting formatting) {
    std::string out;
    JSONWriter(out, formatting).write(tree);
    return out;
}

// ---- reading ----

namespace {

Value convert(const boost::json::value& v) {
    switch (v.kind()) {
    case boost::json::kind::null: return Value();
    case boost::json::kind::bool_: return Value(v.get_bool());
    case boost::json::kind::int64: return Value(v.get_int64());
    case boost::json::kind::uint64: return Value(v.get_uint64());
    case boost::json::kind::double_: return Value(v.get_double());
    case boost::json::kind::string: return Value(std::string_view(v.get_string()));
    case boost::json::kind::array: {
        const auto& source = v.get_array();
        Array array;
        array.reserve(source.size());
        for (const auto& element : source) array.push_back(convert(element));
        return Value(std::move(array));
    }
    case boost::json::kind::object: {
        const auto& source = v.get_object();
        Object object;
        object.reserve(source.size());
        // The parser has already folded duplicate keys, so entries are unique.
        for (const auto& entry : source) object.appendUnchecked(std::string(entry.key()), convert(entry.value()));
        return Value(std::move(object));
    }
    }
    return Value();
}

} // namespace

Value JSONDecoder::parse(std::string_view json) const {
    boost::json::parse_options options;
    options.max_depth = maxDepth;
    boost::json::monotonic_resource resource;
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(boost::json::string_view(json.data(), json.size()), ec, &resource, options);
    if (ec) {
        const std::string reason = ec.message();
        throw DecodingError::dataCorrupted(
            {{}, "The given data was not valid JSON.", std::make_exception_ptr(GenericError("NSCocoaErrorDomain", 3840, reason))});
    }
    return convert(parsed);
}

} // namespace platform::coding
