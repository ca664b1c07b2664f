#pragma once

#include <cstdint>
#include <variant>

namespace platform {

/// A number object: its value and the numeric type it was stored as.
class NSNumber {
public:
    /// The stored numeric types. `char_` is the type of Boolean numbers; `other` stands for any type
    /// without a coding.
    enum class StoredType {
        sInt8,
        sInt16,
        sInt32,
        sInt64,
        float32,
        float64,
        char_,
        short_,
        int_,
        long_,
        longLong,
        float_,
        double_,
        cfIndex,
        nsInteger,
        cgFloat,
        other
    };

    NSNumber(bool value) : type_(StoredType::char_), value_(value) {}
    NSNumber(std::int64_t value, StoredType type = StoredType::sInt64) : type_(type), value_(value) {}
    NSNumber(double value, StoredType type = StoredType::float64) : type_(type), value_(value) {}

    StoredType storedType() const { return type_; }
    std::int64_t int64Value() const {
        return std::visit([](auto v) { return static_cast<std::int64_t>(v); }, value_);
    }
    double doubleValue() const {
        return std::visit([](auto v) { return static_cast<double>(v); }, value_);
    }
    bool boolValue() const {
        return std::visit([](auto v) { return v != 0; }, value_);
    }

private:
    StoredType type_;
    std::variant<bool, std::int64_t, double> value_;
};

} // namespace platform
