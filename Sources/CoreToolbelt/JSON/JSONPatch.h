#pragma once

#include "CoreToolbelt/JSON/JSONValue.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Coding/JSON.h"
#include "Platform/Foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vtr {

/// One delta of a streamed JSON document: channel "c", operation "o", path "p" (its text form)
/// and value "v". The operations are this system's own, not RFC 6902's: `add` and `replace`
/// both set (an index inside an array replaces that element, one past the end appends), setting
/// through missing keys creates the containers, removing a missing key changes nothing, and
/// `append` concatenates texts, arrays and objects.
class JSONPatch {
public:
    enum class Operation { add, remove, replace, append, truncate, patch };
    friend constexpr auto codingRawValues(Operation) {
        using std::pair;
        return platform::coding::rawValues(
            pair{Operation::add, "add"}, pair{Operation::remove, "remove"},
            pair{Operation::replace, "replace"}, pair{Operation::append, "append"},
            pair{Operation::truncate, "truncate"}, pair{Operation::patch, "patch"});
    }

    /// Where in the document a patch applies: keys and array indices from the root; the empty
    /// path is the root itself.
    struct Path {
        /// A key (text) or an index (64-bit integer); a key never equals an index.
        class Element {
        public:
            static Element key(std::string key) { return Element(std::move(key)); }
            static Element index(std::int64_t index) { return Element(index); }

            const std::string* keyValue() const { return std::get_if<std::string>(&storage_); }
            const std::int64_t* indexValue() const { return std::get_if<std::int64_t>(&storage_); }

            /// Keys compare by canonical equivalence, as object keys do.
            friend bool operator==(const Element& a, const Element& b);

        private:
            explicit Element(std::variant<std::string, std::int64_t> storage)
                : storage_(std::move(storage)) {}
            std::variant<std::string, std::int64_t> storage_;
        };

        std::vector<Element> elements;

        /// Reads the text form: the parts between slashes (empty parts dropped, so "" and "/"
        /// are the root), each with "~1" read as "/" and then "~0" as "~"; a part that is a
        /// decimal 64-bit integer (optional sign) is an index, any other a key.
        static Path parse(std::string_view text);
        /// `parse`, or nothing for a text of more than `maximumElements` elements: reading stops at
        /// the first element past them, so a text from outside costs no more than that however
        /// long it is.
        static std::optional<Path> parse(std::string_view text, std::size_t maximumElements);
        /// The text form: keys with "~" written "~0" and then "/" written "~1", indices in
        /// decimal, joined by "/" without a leading slash. A key of digits reads back as an index.
        std::string string() const;

        /// Codes as its text form. Decoding a text of more than JSONValue::maximumDepth
        /// elements fails with dataCorrupted: no patch from outside addresses deeper.
        void encode(platform::coding::Encoder& encoder) const;
        static Path decode(const platform::coding::Decoder& decoder);

        friend bool operator==(const Path&, const Path&) = default;
    };

    /// The types an `invalidType` error says a step can take, named by the JSONValue case whose
    /// payload has that type, or any value.
    enum class ExpectedType { array, object, string, integer, anyValue };

    /// Cases of JSONPatch::Error, in declared order.
    struct ErrorCases {
        /// The value at a step cannot take the step. `actual` names the value's type, always
        /// "JSONValue", not the case found.
        struct InvalidType {
            std::vector<ExpectedType> expected;
            std::string actual;
            friend bool operator==(const InvalidType&, const InvalidType&) = default;
        };
        /// An index outside an array of `count` elements (0 for null made an array); `path` is
        /// where the error arose.
        struct IndexOutOfBounds {
            std::int64_t index;
            std::int64_t count;
            std::optional<Operation> operation;
            Path path;
            friend bool operator==(const IndexOutOfBounds&, const IndexOutOfBounds&) = default;
        };
        /// A needed key is missing, or a key has to pass through a value that is no object.
        struct KeyNotFound {
            std::string key;
            friend bool operator==(const KeyNotFound&, const KeyNotFound&) = default;
        };
        /// For callers; applying a patch never raises it.
        struct UnexpectedOperation {
            Operation operation;
            friend bool operator==(const UnexpectedOperation&, const UnexpectedOperation&) = default;
        };
        /// The value of a `patch` operation does not read as a list of patches, or its patches
        /// nest deeper than JSONValue::maximumDepth.
        struct InvalidSubPatch {
            std::exception_ptr underlyingError;
            friend bool operator==(const InvalidSubPatch&, const InvalidSubPatch&) = default;
        };
        struct MissingOperation {
            friend bool operator==(const MissingOperation&, const MissingOperation&) = default;
        };
        struct MissingValue {
            friend bool operator==(const MissingValue&, const MissingValue&) = default;
        };
        struct MissingPath {
            friend bool operator==(const MissingPath&, const MissingPath&) = default;
        };
    };

    /// Why a patch did not apply.
    class Error : public platform::Error, public ErrorCases {
    public:
        using Variant = std::variant<InvalidType, IndexOutOfBounds, KeyNotFound, UnexpectedOperation,
                                     InvalidSubPatch, MissingOperation, MissingValue, MissingPath>;

        template <typename C>
        requires std::is_constructible_v<Variant, C> Error(C errorCase) : variant_(std::move(errorCase)) {}

        /// The case's position in declared order, from 0; also the code.
        std::size_t index() const { return variant_.index(); }
        template <typename C>
        const C* getIf() const {
            return std::get_if<C>(&variant_);
        }
        const Variant& variant() const { return variant_; }

        std::string description() const override;
        std::string domain() const override { return "CoreToolbelt.JSONPatch.Error"; }
        long code() const override { return static_cast<long>(index()); }

        friend bool operator==(const Error& a, const Error& b) { return a.variant_ == b.variant_; }

    private:
        Variant variant_;
    };

    JSONPatch() = default;
    JSONPatch(std::optional<std::int64_t> channel, std::optional<Operation> operation,
              std::optional<Path> path, std::optional<JSONValue> value)
        : channel(channel), operation(operation), path(std::move(path)), value_(std::move(value)) {}

    /// The stream channel the delta belongs to; applying ignores it.
    std::optional<std::int64_t> channel;
    std::optional<Operation> operation;
    std::optional<Path> path;
    /// Fixed at creation. An absent value and JSON null (a null JSONValue) differ.
    const std::optional<JSONValue>& value() const { return value_; }

    /// `document` with the patch applied to a copy of it; throws JSONPatch::Error, leaving
    /// `document` as it was. The copy shares storage with `document`, and only the containers on
    /// the patched path are copied. The encoder and decoder read the sub-patches of a `patch`
    /// operation whose value is not of the plain shape read directly.
    JSONValue applied(const JSONValue& document, const platform::coding::JSONEncoder& encoder,
                      const platform::coding::JSONDecoder& decoder) const;
    /// Applies the patch to `document` itself: storage no other value shares is changed where it
    /// is, so growing a document held nowhere else costs only the growth. Throws JSONPatch::Error
    /// and may then leave `document` partly patched: for a caller that drops it on failure.
    void applyInPlace(JSONValue& document, const platform::coding::JSONEncoder& encoder,
                      const platform::coding::JSONDecoder& decoder) const;

    /// The wire form: an object with "c", "o", "p", "v" when present, in that order ("v": null
    /// for a null value); reading ignores other keys, takes absent or null "c", "o", "p" as
    /// absent and fails on an unknown operation or a key of the wrong type.
    void encode(platform::coding::Encoder& encoder) const;
    static JSONPatch decode(const platform::coding::Decoder& decoder);
    /// `decoder.decode<JSONPatch>(text)`: the same patch, the same errors. An object of scalar
    /// members (every delta of a stream but one with a nested value) is read in one pass from its
    /// text, without a coding tree.
    static JSONPatch decode(std::string_view text, const platform::coding::JSONDecoder& decoder);

private:
    struct Context;
    void apply(JSONValue& document, const Path* base, std::size_t nesting, const Context& context) const;

    std::optional<JSONValue> value_;
};

} // namespace vtr
