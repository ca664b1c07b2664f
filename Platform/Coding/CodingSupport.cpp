// Coding keys and paths, the coding errors, key strategies and the one-key rule.

#include "Platform/Coding/CodingErrors.h"
#include "Platform/Coding/CodingKey.h"
#include "Platform/Coding/CodingPathLink.h"
#include "Platform/Coding/KeyedEnum.h"
#include "Platform/Coding/Strategies.h"

#include <cctype>
#include <memory>

namespace platform::coding {

// ---- keys and paths ----

CodingKey CodingKey::index(std::size_t i) {
    CodingKey key("Index " + std::to_string(i));
    key.intValue = static_cast<std::int64_t>(i);
    return key;
}

std::string CodingKey::description() const {
    if (intValue) {
        return "_CodingKey(stringValue: \"" + stringValue + "\", intValue: " + std::to_string(*intValue) +
               ")";
    }
    return "CodingKeys(stringValue: \"" + stringValue + "\", intValue: nil)";
}

std::string describe(const CodingPath& path) {
    std::string out;
    for (const auto& key : path) {
        if (!out.empty())
            out += '.';
        out += key.stringValue;
    }
    return out;
}

namespace detail {

CodingPath materialize(const PathLink* link) {
    std::size_t depth = 0;
    for (const PathLink* l = link; l; l = l->parent)
        if (l->hasKey)
            ++depth;
    CodingPath path(depth);
    std::size_t i = path.size();
    for (const PathLink* l = link; l; l = l->parent) {
        if (!l->hasKey)
            continue;
        path[--i] = l->index >= 0 ? CodingKey::index(static_cast<std::size_t>(l->index)) : CodingKey(l->key);
    }
    return path;
}

CodingPath appending(const PathLink* link, const CodingKey& key) {
    CodingPath path = materialize(link);
    path.push_back(key);
    return path;
}

PathRef PathRef::extending(const PathRef& parent, std::shared_ptr<Owned> owned) {
    owned->parent = parent.owned_;
    owned->link.parent = parent.link_;
    owned->link.hasKey = true;
    PathRef ref(&owned->link);
    ref.owned_ = std::move(owned);
    return ref;
}

PathRef PathRef::extending(const PathRef& parent, std::string_view key) {
    auto owned = std::make_shared<Owned>();
    owned->key = std::string(key);
    owned->link.key = owned->key; // the key stays put: the Owned block never moves
    return extending(parent, std::move(owned));
}

PathRef PathRef::extending(const PathRef& parent, std::size_t index) {
    auto owned = std::make_shared<Owned>();
    owned->link.index = static_cast<std::int64_t>(index);
    return extending(parent, std::move(owned));
}

} // namespace detail

// ---- errors ----

DecodingError DecodingError::typeMismatch(std::string expectedType, Context context) {
    return DecodingError(Kind::typeMismatch, std::move(expectedType), {}, std::move(context));
}
DecodingError DecodingError::valueNotFound(std::string expectedType, Context context) {
    return DecodingError(Kind::valueNotFound, std::move(expectedType), {}, std::move(context));
}
DecodingError DecodingError::keyNotFound(CodingKey key, Context context) {
    return DecodingError(Kind::keyNotFound, {}, std::move(key), std::move(context));
}
DecodingError DecodingError::dataCorrupted(Context context) {
    return DecodingError(Kind::dataCorrupted, {}, {}, std::move(context));
}

long DecodingError::code() const {
    return kind_ == Kind::keyNotFound || kind_ == Kind::valueNotFound ? 4865 : 4864;
}

std::string DecodingError::description() const {
    return code() == 4865 ? "The data couldn\u2019t be read because it is missing."
                          : "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
}

std::string DecodingError::swiftDescription() const {
    std::string path;
    for (const auto& key : context_.codingPath) {
        if (!path.empty())
            path += ", ";
        path += key.description();
    }
    std::string context = "Swift.DecodingError.Context(codingPath: [" + path + "], debugDescription: \"" +
                          context_.debugDescription +
                          "\", underlyingError: " + (context_.underlyingError ? "Optional(...)" : "nil") +
                          "))";
    switch (kind_) {
    case Kind::typeMismatch:
        return "typeMismatch(" + expectedType_ + ", " + context;
    case Kind::valueNotFound:
        return "valueNotFound(" + expectedType_ + ", " + context;
    case Kind::keyNotFound:
        return "keyNotFound(" + key_.description() + ", " + context;
    case Kind::dataCorrupted:
        return "dataCorrupted(" + context;
    }
    return context;
}

EncodingError EncodingError::invalidValue(std::string valueDescription, Context context) {
    return EncodingError(std::move(valueDescription), std::move(context));
}

std::string EncodingError::description() const {
    return "The data couldn\u2019t be written because it isn\u2019t in the correct format.";
}

// ---- key strategies ----

namespace {
bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}
char toLower(char c) {
    return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
char toUpper(char c) {
    return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
} // namespace

std::string KeyEncodingStrategy::snakeCase(std::string_view key) {
    if (key.empty())
        return {};
    struct Range {
        std::size_t from, to;
    };
    std::vector<Range> words;
    std::size_t wordStart = 0;
    std::size_t searchFrom = 1;
    const std::size_t end = key.size();
    while (true) {
        std::size_t upper = searchFrom;
        while (upper < end && !isUpper(key[upper]))
            ++upper;
        if (upper >= end)
            break;
        words.push_back({wordStart, upper});
        std::size_t lower = upper;
        while (lower < end && !isLower(key[lower]))
            ++lower;
        if (lower >= end) {
            // No more lower-case letters: the rest is one word.
            wordStart = upper;
            searchFrom = end;
            break;
        }
        if (lower == upper + 1) {
            wordStart = upper;
        } else {
            // A run of capitals is a word of its own, up to the capital before the lower-case letter.
            words.push_back({upper, lower - 1});
            wordStart = lower - 1;
        }
        searchFrom = lower + 1;
    }
    words.push_back({wordStart, end});
    std::string out;
    out.reserve(key.size() + words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            out += '_';
        for (std::size_t k = words[i].from; k < words[i].to; ++k)
            out += toLower(key[k]);
    }
    return out;
}

KeyEncodingStrategy KeyEncodingStrategy::convertToSnakeCase() {
    return KeyEncodingStrategy([](std::string_view key) { return snakeCase(key); });
}

std::string KeyDecodingStrategy::camelCase(std::string_view key) {
    const std::size_t first = key.find_first_not_of('_');
    if (first == std::string_view::npos)
        return std::string(key);
    std::size_t last = key.size() - 1;
    while (last > first && key[last] == '_')
        --last;
    const std::string_view core = key.substr(first, last - first + 1);
    std::vector<std::string_view> parts;
    for (std::size_t pos = 0; pos <= core.size();) {
        const std::size_t next = std::min(core.find('_', pos), core.size());
        if (next > pos)
            parts.push_back(core.substr(pos, next - pos));
        pos = next + 1;
    }
    std::string joined;
    if (parts.size() == 1) {
        joined = std::string(core);
    } else {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            for (std::size_t k = 0; k < parts[i].size(); ++k) {
                const char c = parts[i][k];
                joined += (i > 0 && k == 0) ? toUpper(c) : toLower(c);
            }
        }
    }
    return std::string(key.substr(0, first)) + joined + std::string(key.substr(last + 1));
}

KeyDecodingStrategy KeyDecodingStrategy::convertFromSnakeCase() {
    return KeyDecodingStrategy([](std::string_view key) { return camelCase(key); }, true);
}

// ---- the one-key rule ----

std::size_t decodeCaseKey(const KeyedDecodingContainer& container,
                          std::span<const std::string_view> caseNames, std::string (*typeName)()) {
    std::size_t found = caseNames.size();
    std::size_t matches = 0;
    for (const auto& key : container.allKeys()) {
        for (std::size_t i = 0; i < caseNames.size(); ++i) {
            if (caseNames[i] == key) {
                found = i;
                ++matches;
                break;
            }
        }
    }
    if (matches != 1) {
        throw DecodingError::typeMismatch(
            typeName(), {container.codingPath(), "Invalid number of keys found, expected one.", {}});
    }
    return found;
}

} // namespace platform::coding
