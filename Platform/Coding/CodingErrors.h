#pragma once

#include "Platform/Coding/CodingKey.h"
#include "Platform/Foundation/Error.h"

#include <exception>
#include <string>

namespace platform::coding {

/// Swift's DecodingError. `description()` is the user-facing text of the bridged error;
/// `debugDescription()` the decoder's account of what went wrong.
class DecodingError : public platform::Error {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    struct Context {
        CodingPath codingPath;
        std::string debugDescription;
        std::exception_ptr underlyingError;
    };

    static DecodingError typeMismatch(std::string expectedType, Context context);
    static DecodingError valueNotFound(std::string expectedType, Context context);
    static DecodingError keyNotFound(CodingKey key, Context context);
    static DecodingError dataCorrupted(Context context);

    Kind kind() const { return kind_; }
    const Context& context() const { return context_; }
    const CodingPath& codingPath() const { return context_.codingPath; }
    const std::string& debugDescription() const { return context_.debugDescription; }
    /// The type that was expected (typeMismatch, valueNotFound); empty otherwise.
    const std::string& expectedType() const { return expectedType_; }
    /// The missing key (keyNotFound); empty otherwise.
    const CodingKey& key() const { return key_; }

    /// `keyNotFound(CodingKeys(stringValue: "id", intValue: nil), Context(codingPath: [...],
    /// debugDescription: "...", underlyingError: nil))`, as the runtime prints the error value.
    std::string swiftDescription() const;

    std::string description() const override;
    std::string domain() const override { return "NSCocoaErrorDomain"; }
    long code() const override;

private:
    DecodingError(Kind kind, std::string expectedType, CodingKey key, Context context)
        : kind_(kind), expectedType_(std::move(expectedType)), key_(std::move(key)),
          context_(std::move(context)) {}

    Kind kind_;
    std::string expectedType_;
    CodingKey key_;
    Context context_;
};

/// Swift's EncodingError: the one case `invalidValue` (e.g. a non-finite double written as JSON).
class EncodingError : public platform::Error {
public:
    struct Context {
        CodingPath codingPath;
        std::string debugDescription;
        std::exception_ptr underlyingError;
    };

    static EncodingError invalidValue(std::string valueDescription, Context context);

    const std::string& valueDescription() const { return valueDescription_; }
    const Context& context() const { return context_; }
    const CodingPath& codingPath() const { return context_.codingPath; }
    const std::string& debugDescription() const { return context_.debugDescription; }

    std::string description() const override;
    std::string domain() const override { return "NSCocoaErrorDomain"; }
    long code() const override { return 4866; }

private:
    EncodingError(std::string valueDescription, Context context)
        : valueDescription_(std::move(valueDescription)), context_(std::move(context)) {}
    std::string valueDescription_;
    Context context_;
};

} // namespace platform::coding
