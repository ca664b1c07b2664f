#pragma once

#include "Platform/Foundation/Error.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vtr {

/// The types of a tolerant parser for JSON that may be cut off (a response still streaming in):
/// its input, its policies and its position. Only the types exist: no code parses with them.
struct PartialJSONParser {
    /// Whether a string cut off by the end of the input is accepted.
    class PartialStringPolicy {
    public:
        /// Receives the key path to the string and its partial text.
        using Predicate =
            std::function<bool(const std::vector<std::string>& keyPath, const std::string& text)>;

        static PartialStringPolicy allow() { return PartialStringPolicy(Allow{}); }
        static PartialStringPolicy reject() { return PartialStringPolicy(Reject{}); }
        static PartialStringPolicy conditional(Predicate predicate) {
            return PartialStringPolicy(Conditional{std::move(predicate)});
        }

        bool isAllow() const { return storage_.index() == 0; }
        bool isReject() const { return storage_.index() == 1; }
        /// The predicate of `conditional`, else nullptr.
        const Predicate* condition() const {
            auto* c = std::get_if<Conditional>(&storage_);
            return c ? &c->predicate : nullptr;
        }

    private:
        struct Allow {};
        struct Reject {};
        struct Conditional {
            Predicate predicate;
        };
        explicit PartialStringPolicy(std::variant<Allow, Reject, Conditional> storage)
            : storage_(std::move(storage)) {}
        std::variant<Allow, Reject, Conditional> storage_;
    };

    enum class AttributeSyntaxPolicy { reject, allow };

    /// The parser's errors; `description()` is the text shown for each.
    class Error : public platform::BridgedError {
    public:
        enum class Kind {
            invalidCharacter,
            invalidNumber,
            invalidLiteral,
            unexpectedEndOfInput,
            partialCompletionsNotSupported,
            unknownError
        };

        static Error invalidCharacter(std::string character, std::size_t position) {
            return Error(Kind::invalidCharacter, std::move(character), position);
        }
        static Error invalidNumber(std::string text) { return Error(Kind::invalidNumber, std::move(text)); }
        static Error invalidLiteral(std::string text) { return Error(Kind::invalidLiteral, std::move(text)); }
        static Error unexpectedEndOfInput() { return Error(Kind::unexpectedEndOfInput); }
        static Error partialCompletionsNotSupported() { return Error(Kind::partialCompletionsNotSupported); }
        static Error unknownError() { return Error(Kind::unknownError); }

        Kind kind() const { return kind_; }
        /// The character, number or literal text of the first three cases; empty otherwise.
        const std::string& text() const { return text_; }
        /// The position of invalidCharacter; 0 otherwise.
        std::size_t position() const { return position_; }

        std::string description() const override;

    private:
        explicit Error(Kind kind, std::string text = {}, std::size_t position = 0)
            : platform::BridgedError("CoreToolbelt.PartialJSONParser.Error"), kind_(kind),
              text_(std::move(text)), position_(position) {}
        Kind kind_;
        std::string text_;
        std::size_t position_;
    };

    std::string input;
    PartialStringPolicy partialStringPolicy = PartialStringPolicy::reject();
    AttributeSyntaxPolicy attributeSyntaxPolicy = AttributeSyntaxPolicy::reject;
    /// Byte offset into `input`.
    std::size_t currentIndex = 0;
};

/// The type of a validator of partial JSON; it keeps no state.
struct PartialJSONValidator {
    /// Its one error; it has no description of its own.
    class Error : public platform::BridgedError {
    public:
        enum class Kind { unbalancedClosingBrackets };
        static Error unbalancedClosingBrackets() { return Error(); }
        Kind kind() const { return Kind::unbalancedClosingBrackets; }

    private:
        Error() : platform::BridgedError("CoreToolbelt.PartialJSONValidator.Error") {}
    };
};

} // namespace vtr
