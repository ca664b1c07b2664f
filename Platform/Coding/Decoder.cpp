#include "Platform/Coding/Decoder.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace platform::coding {

namespace {

// What the containers are called in type-mismatch errors.
constexpr std::string_view keyedContainerTypeName = "Dictionary<String, Any>";
constexpr std::string_view unkeyedContainerTypeName = "Array<Any>";

std::string numberText(const Value& node) {
    if (auto* i = node.getIf<std::int64_t>())
        return std::to_string(*i);
    if (auto* u = node.getIf<std::uint64_t>())
        return std::to_string(*u);
    if (auto* d = node.getIf<double>()) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", *d);
        return buffer;
    }
    return {};
}

bool isNumber(const Value& node) {
    const auto k = node.kind();
    return k == Value::Kind::integer || k == Value::Kind::unsignedInteger || k == Value::Kind::floatingPoint;
}

double numberValue(const Value& node) {
    if (auto* i = node.getIf<std::int64_t>())
        return static_cast<double>(*i);
    if (auto* u = node.getIf<std::uint64_t>())
        return static_cast<double>(*u);
    return *node.getIf<double>();
}

int digits(std::string_view s, std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The internet date-time form: "2024-05-01T12:30:45Z" or with a "+02:00" offset.
std::optional<platform::Date> parseISO8601(std::string_view s) {
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    long offset = 0;
    const std::string_view zone = s.substr(19);
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const int oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59)
            return std::nullopt;
        offset = (oh * 3600L + om * 60L) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const long long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const double seconds =
        static_cast<double>(days * 86400LL + hour * 3600LL + minute * 60LL + second - offset);
    return platform::Date::fromTimeIntervalSince1970(seconds);
}

} // namespace

// ---- Decoder ----

DecodingError Decoder::typeMismatch(std::string_view expectedType) const {
    return DecodingError::typeMismatch(std::string(expectedType),
                                       {codingPath(),
                                        "Expected to decode " + std::string(expectedType) + " but found " +
                                            std::string(node_->kindDescription()) + " instead.",
                                        {}});
}

DecodingError Decoder::valueNotFound(std::string_view expectedType) const {
    return DecodingError::valueNotFound(
        std::string(expectedType),
        {codingPath(), "Expected " + std::string(expectedType) + " value but found null instead.", {}});
}

DecodingError Decoder::dataCorrupted(std::string description) const {
    return DecodingError::dataCorrupted({codingPath(), std::move(description), {}});
}

namespace {
[[noreturn]] void throwWrongKind(const Decoder& decoder, std::string_view expectedType) {
    if (decoder.node().isNull())
        throw decoder.valueNotFound(expectedType);
    throw decoder.typeMismatch(expectedType);
}
} // namespace

KeyedDecodingContainer Decoder::container() const {
    if (node_->isNull()) {
        throw DecodingError::valueNotFound(
            std::string(keyedContainerTypeName),
            {codingPath(), "Cannot get keyed decoding container -- found null value instead", {}});
    }
    if (!node_->isObject())
        throw typeMismatch(keyedContainerTypeName);
    return KeyedDecodingContainer(node_->asObject(), *options_, path_);
}

UnkeyedDecodingContainer Decoder::unkeyedContainer() const {
    if (node_->isNull()) {
        throw DecodingError::valueNotFound(
            std::string(unkeyedContainerTypeName),
            {codingPath(), "Cannot get unkeyed decoding container -- found null value instead", {}});
    }
    if (!node_->isArray())
        throw typeMismatch(unkeyedContainerTypeName);
    return UnkeyedDecodingContainer(node_->asArray(), *options_, path_);
}

SingleValueDecodingContainer Decoder::singleValueContainer() const {
    return SingleValueDecodingContainer(*this);
}

bool Decoder::decodeBool() const {
    if (auto* b = node_->getIf<bool>())
        return *b;
    throwWrongKind(*this, "Bool");
}

std::int64_t Decoder::decodeInt64() const {
    return decodeSigned(64, "Int");
}
std::uint64_t Decoder::decodeUInt64() const {
    return decodeUnsigned(64, "UInt");
}

void Decoder::checkIsInteger(std::string_view typeName) const {
    if (!isNumber(*node_))
        throwWrongKind(*this, typeName);
    if (options_->integersOnly && node_->getIf<double>()) {
        throw DecodingError::typeMismatch(
            std::string(typeName),
            {codingPath(),
             "Expected to decode " + std::string(typeName) + " but found a floating-point number instead.",
             {}});
    }
}

DecodingError Decoder::integerOutOfRange(std::string_view typeName) const {
    const std::string number = options_->integersOnly ? "Integer" : "Parsed JSON number";
    return dataCorrupted(number + " <" + numberText(*node_) + "> does not fit in " + std::string(typeName) +
                         ".");
}

std::int64_t Decoder::decodeSigned(unsigned bits, std::string_view typeName) const {
    checkIsInteger(typeName);
    const std::int64_t max = bits >= 64 ? INT64_MAX : (std::int64_t{1} << (bits - 1)) - 1;
    const std::int64_t min = bits >= 64 ? INT64_MIN : -(std::int64_t{1} << (bits - 1));
    std::optional<std::int64_t> value;
    if (auto* i = node_->getIf<std::int64_t>()) {
        value = *i;
    } else if (auto* d = node_->getIf<double>()) {
        // Integral doubles inside the range read as integers; 2^63 itself does not fit.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 &&
            *d < 9223372036854775808.0) {
            value = static_cast<std::int64_t>(*d);
        }
    }
    if (!value || *value < min || *value > max) {
        throw integerOutOfRange(typeName);
    }
    return *value;
}

std::uint64_t Decoder::decodeUnsigned(unsigned bits, std::string_view typeName) const {
    checkIsInteger(typeName);
    const std::uint64_t max = bits >= 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
    std::optional<std::uint64_t> value;
    if (auto* i = node_->getIf<std::int64_t>()) {
        if (*i >= 0)
            value = static_cast<std::uint64_t>(*i);
    } else if (auto* u = node_->getIf<std::uint64_t>()) {
        value = *u;
    } else if (auto* d = node_->getIf<double>()) {
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= 0 && *d < 18446744073709551616.0) {
            value = static_cast<std::uint64_t>(*d);
        }
    }
    if (!value || *value > max) {
        throw integerOutOfRange(typeName);
    }
    return *value;
}

double Decoder::decodeDouble() const {
    if (!isNumber(*node_))
        throwWrongKind(*this, "Double");
    return numberValue(*node_);
}

float Decoder::decodeFloat() const {
    if (!isNumber(*node_))
        throwWrongKind(*this, "Float");
    const double d = numberValue(*node_);
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
        throw dataCorrupted("Parsed JSON number <" + numberText(*node_) + "> does not fit in Float.");
    }
    return static_cast<float>(d);
}

std::string Decoder::decodeString() const {
    if (auto* s = node_->getIf<std::string>())
        return *s;
    throwWrongKind(*this, "String");
}

platform::UUID Decoder::decodeUUID() const {
    if (auto* u = node_->getIf<platform::UUID>())
        return *u;
    if (auto* s = node_->getIf<std::string>(); s && options_->textualScalars) {
        if (auto u = platform::UUID::fromString(*s))
            return *u;
        throw dataCorrupted("Attempted to decode UUID from invalid UUID string.");
    }
    throwWrongKind(*this, "UUID");
}

platform::URL Decoder::decodeURL() const {
    if (auto* u = node_->getIf<platform::URL>())
        return *u;
    if (auto* s = node_->getIf<std::string>(); s && options_->textualScalars) {
        if (auto u = platform::URL::fromString(*s))
            return *u;
        throw dataCorrupted("Invalid URL string.");
    }
    throwWrongKind(*this, "URL");
}

Data Decoder::decodeData() const {
    if (auto* d = node_->getIf<Data>())
        return *d;
    if (auto* s = node_->getIf<std::string>(); s && options_->textualScalars) {
        if (auto d = Data::fromBase64(*s))
            return *d;
        throw dataCorrupted("Encountered Data is not valid Base64.");
    }
    throwWrongKind(*this, "Data");
}

platform::Date Decoder::decodeDate() const {
    const auto& strategy = options_->dateDecodingStrategy;
    using Kind = DateDecodingStrategy::Kind;
    if (strategy.kind() == Kind::custom)
        return strategy.customFunction()(*this);
    if (auto* d = node_->getIf<platform::Date>())
        return *d;
    switch (strategy.kind()) {
    case Kind::deferredToDate:
        if (options_->textualScalars && isNumber(*node_)) {
            return platform::Date::fromTimeIntervalSinceReferenceDate(numberValue(*node_));
        }
        break;
    case Kind::secondsSince1970:
        if (isNumber(*node_))
            return platform::Date::fromTimeIntervalSince1970(numberValue(*node_));
        break;
    case Kind::millisecondsSince1970:
        if (isNumber(*node_))
            return platform::Date::fromTimeIntervalSince1970(numberValue(*node_) / 1000.0);
        break;
    case Kind::iso8601:
        if (auto* s = node_->getIf<std::string>()) {
            if (auto date = parseISO8601(*s))
                return *date;
            throw dataCorrupted("Expected date string to be ISO8601-formatted.");
        }
        break;
    case Kind::custom:
        break;
    }
    throwWrongKind(*this, "Date");
}

// ---- keyed container ----

KeyedDecodingContainer::KeyedDecodingContainer(const Object& object, const DecodingOptions& options,
                                               detail::PathRef path)
    : object_(&object), options_(&options), path_(std::move(path)) {
    if (!options.keyDecodingStrategy.isDefault()) {
        auto table = std::make_shared<std::vector<std::pair<std::string, const Value*>>>();
        table->reserve(object.size());
        for (const auto& [key, value] : object) {
            std::string converted = options.keyDecodingStrategy.apply(key);
            bool seen = false;
            for (const auto& entry : *table)
                seen = seen || entry.first == converted;
            if (!seen)
                table->emplace_back(std::move(converted), &value);
        }
        converted_ = std::move(table);
    }
}

std::vector<std::string> KeyedDecodingContainer::allKeys() const {
    std::vector<std::string> keys;
    if (converted_) {
        keys.reserve(converted_->size());
        for (const auto& entry : *converted_)
            keys.push_back(entry.first);
    } else {
        keys.reserve(object_->size());
        for (const auto& entry : *object_)
            keys.push_back(entry.first);
    }
    return keys;
}

const Value* KeyedDecodingContainer::find(std::string_view key) const {
    if (converted_) {
        for (const auto& entry : *converted_) {
            if (entry.first == key)
                return entry.second;
        }
        return nullptr;
    }
    return object_->find(key);
}

DecodingError KeyedDecodingContainer::keyNotFound(std::string_view key) const {
    const CodingKey codingKey(key);
    return DecodingError::keyNotFound(codingKey, {codingPath(),
                                                  "No value associated with key " + codingKey.description() +
                                                      " (\"" + std::string(key) + "\").",
                                                  {}});
}

const Value& KeyedDecodingContainer::require(std::string_view key) const {
    if (const Value* node = find(key))
        return *node;
    throw keyNotFound(key);
}

KeyedDecodingContainer KeyedDecodingContainer::nestedContainer(std::string_view key) const {
    const Value& node = require(key);
    auto path = detail::PathRef::extending(path_, key);
    if (!node.isObject())
        throw Decoder(node, *options_, path).typeMismatch(keyedContainerTypeName);
    return KeyedDecodingContainer(node.asObject(), *options_, std::move(path));
}

UnkeyedDecodingContainer KeyedDecodingContainer::nestedUnkeyedContainer(std::string_view key) const {
    const Value& node = require(key);
    auto path = detail::PathRef::extending(path_, key);
    if (!node.isArray())
        throw Decoder(node, *options_, path).typeMismatch(unkeyedContainerTypeName);
    return UnkeyedDecodingContainer(node.asArray(), *options_, std::move(path));
}

Decoder KeyedDecodingContainer::superDecoder(std::string_view key) const {
    const Value& node = require(key);
    return Decoder(node, *options_, detail::PathRef::extending(path_, key));
}

// ---- unkeyed container ----

void UnkeyedDecodingContainer::throwAtEnd(const std::string& expectedType) const {
    throw DecodingError::valueNotFound(
        expectedType,
        {detail::appending(path_.link(), CodingKey::index(index_)), "Unkeyed container is at end.", {}});
}

const Value& UnkeyedDecodingContainer::current(const std::string& expectedType) const {
    if (isAtEnd())
        throwAtEnd(expectedType);
    return (*array_)[index_];
}

bool UnkeyedDecodingContainer::decodeNil() {
    if (current("Optional<Any>").isNull()) {
        ++index_;
        return true;
    }
    return false;
}

void UnkeyedDecodingContainer::skip() {
    current("Any");
    ++index_;
}

KeyedDecodingContainer UnkeyedDecodingContainer::nestedContainer() {
    const Value& node = current(std::string(keyedContainerTypeName));
    auto path = detail::PathRef::extending(path_, index_);
    if (!node.isObject())
        throw Decoder(node, *options_, path).typeMismatch(keyedContainerTypeName);
    ++index_;
    return KeyedDecodingContainer(node.asObject(), *options_, std::move(path));
}

UnkeyedDecodingContainer UnkeyedDecodingContainer::nestedUnkeyedContainer() {
    const Value& node = current(std::string(unkeyedContainerTypeName));
    auto path = detail::PathRef::extending(path_, index_);
    if (!node.isArray())
        throw Decoder(node, *options_, path).typeMismatch(unkeyedContainerTypeName);
    ++index_;
    return UnkeyedDecodingContainer(node.asArray(), *options_, std::move(path));
}

Decoder UnkeyedDecodingContainer::superDecoder() {
    const Value& node = current("Any");
    auto path = detail::PathRef::extending(path_, index_);
    ++index_;
    return Decoder(node, *options_, std::move(path));
}

} // namespace platform::coding
