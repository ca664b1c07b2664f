/*
 * Turns a parser error into its display text, chosen by kind; only the first three kinds work
 * stored details into the sentence.
 */
#include "CoreToolbelt/JSON/PartialJSONParser.h"

namespace vtr {

std::string PartialJSONParser::Error::description() const {
    switch (kind_) {
    case Kind::invalidCharacter:
        return "Invalid character '" + text_ + "' at position " + std::to_string(position_) + ".";
    case Kind::invalidNumber:
        return "Invalid number: " + text_ + ".";
    case Kind::invalidLiteral:
        return "Invalid literal: " + text_ + ".";
    case Kind::unexpectedEndOfInput:
        return "Unexpected end of input.";
    case Kind::partialCompletionsNotSupported:
        return "Partial completions not supported";
    case Kind::unknownError:
        return "An unknown error occurred during parsing.";
    }
    // Reached only if `kind_` holds none of the enumerators, since each case above returns; the
    // result is then empty.
    return {};
}

} // namespace vtr
