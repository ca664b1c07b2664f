/*
 * Applies patches to a JSON document, and reads and writes the patches themselves. A path text is
 * split into keys and indexes, which setValue, removeValue and locate follow down the document.
 * Applying enters through applyInPlace, whose apply checks the operation and picks the walk; for
 * the patch operation it turns the value into a list of patches and calls itself for each, joining
 * paths and counting the nesting. A failure while applying can leave the document partly changed,
 * so applied works on a copy. Decoding from text tries a direct flat read and falls back to the
 * general decoder.
 */
#include "CoreToolbelt/JSON/JSONPatch.h"

#include "CoreToolbelt/StringHelpers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vtr {

using platform::coding::Decoder;
using platform::coding::DecodingError;
using platform::coding::Encoder;
using Element = JSONPatch::Path::Element;
using Path = JSONPatch::Path;
using Operation = JSONPatch::Operation;
using ExpectedType = JSONPatch::ExpectedType;

// ---- Path ----

bool operator==(const Element& a, const Element& b) {
    // An index and a key are unequal even when they print alike. Past this test both sides hold
    // the same alternative, so the dereferences below cannot meet null.
    if (a.storage_.index() != b.storage_.index())
        return false;
    if (auto* key = a.keyValue())
        return detail::isCanonicallyEquivalent(*key, *b.keyValue());
    return *a.indexValue() == *b.indexValue();
}

namespace {

// Replaces in one pass from left to right, without looking again at text it has inserted. `from`
// must not be empty: an empty match would leave `at` where it is and the loop would not end.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
        result.append(text.substr(at, found - at)).append(to);
        at = found + from.size();
    }
    return result.append(text.substr(at));
}

// A decimal 64-bit signed integer: digits only, with one optional leading sign, within range.
std::optional<std::int64_t> decimalIndex(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Also refuses a lone sign, which is empty by now, and a second sign, as in "+-1".
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Read the magnitude as unsigned so that the negative limit fits.
    std::uint64_t magnitude = 0;
    // A run of digits too large for 64 bits is reported through `ec`, and the text then stays a
    // key.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (negative) {
        // The negative side reaches one further than the positive: "-9223372036854775808" has the
        // magnitude 9223372036854775808, which is INT64_MAX + 1 and still fits.
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1)
            return std::nullopt;
        // Negating as unsigned wraps instead of overflowing, which matters for the smallest value,
        // whose magnitude has no positive int64_t.
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

} // namespace

Path Path::parse(std::string_view text) {
    // The dereference relies on the limit being unreachable: the other overload returns nothing
    // just when the element count equals the limit.
    return *parse(text, std::numeric_limits<std::size_t>::max());
}

// Splits `text` at slashes and drops empty parts, so "/a//0/" gives the key "a" and the index 0,
// and an empty text gives the empty path, which stands for the whole document. Returns nothing
// when there are more than `maximumElements` non-empty parts.
std::optional<Path> Path::parse(std::string_view text, std::size_t maximumElements) {
    Path path;
    std::size_t start = 0;
    // The bound includes text.size(), so the part after the last slash is handled too; with the
    // end taken as a slash, the next start is size + 1 and the loop stops.
    while (start <= text.size()) {
        std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos)
            slash = text.size();
        if (slash > start) {
            if (path.elements.size() == maximumElements)
                return std::nullopt;
            // "~1" has to be resolved before "~0". The part "~01" means the text "~1"; in the
            // other order it would first become "~1" and then "/". Splitting came earlier, so a
            // slash produced here stays inside its key.
            std::string part =
                replacingAll(replacingAll(text.substr(start, slash - start), "~1", "/"), "~0", "~");
            if (auto index = decimalIndex(part))
                path.elements.push_back(Element::index(*index));
            else
                path.elements.push_back(Element::key(std::move(part)));
        }
        start = slash + 1;
    }
    return path;
}

// Writes the elements back with slashes between them and none in front, escaping keys so that
// parse splits them at the same places.
std::string Path::string() const {
    std::string text;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0)
            text += '/';
        if (auto* key = elements[i].keyValue()) {
            // The reverse order of parse: tildes are escaped first, since otherwise the tilde of a
            // fresh "~1" would be escaped again. The key "a/b~" becomes "a~1b~0".
            text += replacingAll(replacingAll(*key, "~", "~0"), "/", "~1");
        } else {
            text += std::to_string(*elements[i].indexValue());
        }
    }
    return text;
}

void Path::encode(Encoder& encoder) const {
    encoder.encodeValue(platform::coding::Value(string()));
}

Path Path::decode(const Decoder& decoder) {
    // Decoded paths are held to the depth limit because a walk can create a container for every
    // missing step, and a long path would otherwise build a document of that depth.
    auto path = parse(decoder.decodeString(), JSONValue::maximumDepth);
    if (!path)
        throw decoder.dataCorrupted("Path of more than " + std::to_string(JSONValue::maximumDepth) +
                                    " elements is deeper than that.");
    return std::move(*path);
}

// ---- Error ----

namespace {

std::string_view typeName(ExpectedType type) {
    switch (type) {
    case ExpectedType::array:
        return "Array<JSONValue>";
    case ExpectedType::object:
        return "Dictionary<String, JSONValue>";
    case ExpectedType::string:
        return "String";
    case ExpectedType::integer:
        return "Int";
    case ExpectedType::anyValue:
        return "Any";
    }
    // Reached just for a value outside the enumerators listed above.
    return {};
}

// Rethrows the stored error to read its text. DecodingError is caught ahead of std::exception so
// that its own description is used rather than what().
std::string errorText(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const DecodingError& e) {
        return e.swiftDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

} // namespace

// std::visit needs a call operator for every alternative, so a new kind of error does not compile
// until Describe has a text for it.
std::string JSONPatch::Error::description() const {
    struct Describe {
        std::string operator()(const InvalidType& e) const {
            std::string expected;
            for (auto type : e.expected)
                expected += (expected.empty() ? "" : ", ") + std::string(typeName(type));
            return "Invalid type: expected [" + expected + "], found " + e.actual + ".";
        }
        std::string operator()(const IndexOutOfBounds& e) const {
            // locate reports an index without an operation, and that is printed as "none".
            const std::string operation =
                e.operation ? std::string(platform::coding::rawValue(*e.operation)) : "none";
            return "Index " + std::to_string(e.index) + " out of bounds for count " +
                   std::to_string(e.count) + " (operation " + operation + ", path \"" + e.path.string() +
                   "\").";
        }
        std::string operator()(const KeyNotFound& e) const { return "Key not found: " + e.key + "."; }
        std::string operator()(const UnexpectedOperation& e) const {
            return "Unexpected operation: " + std::string(platform::coding::rawValue(e.operation)) + ".";
        }
        std::string operator()(const InvalidSubPatch& e) const {
            return "Invalid sub-patch: " + errorText(e.underlyingError);
        }
        std::string operator()(const MissingOperation&) const { return "The patch has no operation."; }
        std::string operator()(const MissingValue&) const { return "The patch has no value."; }
        std::string operator()(const MissingPath&) const { return "The patch has no path."; }
    };
    return std::visit(Describe{}, variant_);
}

// ---- the walks ----

namespace {

using Error = JSONPatch::Error;

// The found type is reported as "JSONValue" whatever the target holds; the useful part of the
// message is the list of expected types.
Error invalidType(std::vector<ExpectedType> expected) {
    return Error::InvalidType{std::move(expected), "JSONValue"};
}

// The reported path starts at element `from`. setValue and removeValue pass the failing position,
// so their path is the part still to be walked, whereas callers passing 0 report the path in full.
Error indexOutOfBounds(std::int64_t index, std::size_t count, std::optional<Operation> operation,
                       const std::vector<Element>& elements, std::size_t from) {
    return Error::IndexOutOfBounds{
        index, static_cast<std::int64_t>(count), operation,
        Path{std::vector<Element>(elements.begin() + static_cast<std::ptrdiff_t>(from), elements.end())}};
}

// The container a missing step creates for the element after it.
JSONValue newContainer(const Element& next) {
    // The next element decides the shape: setting "a/0/b" in an empty object creates an array for
    // "a", then an object at index 0, giving {"a":[{"b":value}]}.
    if (next.indexValue())
        return JSONValue::Array();
    return JSONValue::Object();
}

// Each walk goes down the path iteratively, holding the current target in place: a container
// on the path is made the working copy's own (copied if shared) just before the walk changes
// it or descends into it for a change. A failure leaves those copies in the working document,
// which the caller discards.

// Sets `value` at `path` (add, replace, and storing for append and truncate).
void setValue(JSONValue& root, const Path& path, JSONValue value) {
    // Missing steps are created on the way down and a null is turned into the container the step
    // needs. An index on an object is used as a key, and any other mismatch throws.
    const auto& elements = path.elements;
    JSONValue* target = &root;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const bool last = i + 1 == elements.size();
        // Declared outside the index branch because `key` may point at it until the end of this
        // round.
        std::string indexKey;
        const std::string* key = elements[i].keyValue();
        if (const std::int64_t* index = elements[i].indexValue()) {
            if (auto* array = target->arrayForUpdate()) {
                const auto count = static_cast<std::int64_t>(array->size());
                if (*index >= 0 && *index < count) {
                    JSONValue& element = array->at(static_cast<std::size_t>(*index));
                    if (last) {
                        element = std::move(value);
                        return;
                    }
                    target = &element;
                    continue;
                }
                // An index equal to the count extends the array by one. With three elements, index
                // 3 appends and index 4 throws, so an array gets no gaps.
                if (*index == count) {
                    if (last) {
                        array->append(std::move(value));
                        return;
                    }
                    target = &array->append(newContainer(elements[i + 1]));
                    continue;
                }
                throw indexOutOfBounds(*index, array->size(), Operation::replace, elements, i);
            }
            if (target->isNull()) {
                // A null counts as an empty array here, so 0 is the one index that can be filled.
                if (*index != 0)
                    throw indexOutOfBounds(*index, 0, Operation::replace, elements, i);
                if (last) {
                    *target = JSONValue::Array{std::move(value)};
                    return;
                }
                *target = JSONValue::Array{newContainer(elements[i + 1])};
                // Fetched again through the target, which now holds the new array with its single
                // container in it.
                target = &target->arrayForUpdate()->at(0);
                continue;
            }
            if (!target->asObject())
                throw invalidType({ExpectedType::array});
            // On an object the index serves as the key of the same digits, so element 0 addresses
            // the member "0".
            indexKey = std::to_string(*index);
            key = &indexKey;
        }
        if (last) {
            if (auto* object = target->objectForUpdate()) {
                object->set(*key, std::move(value));
                return;
            }
            if (target->isNull()) {
                *target = JSONValue::Object();
                target->objectForUpdate()->set(*key, std::move(value));
                return;
            }
            throw invalidType({ExpectedType::object});
        }
        if (auto* object = target->objectForUpdate()) {
            JSONValue* child = object->findForUpdate(*key);
            // An existing child is taken as it is, even when it is null or a scalar; the next
            // round then converts the null or rejects the scalar.
            target = child ? child : &object->set(*key, newContainer(elements[i + 1]));
            continue;
        }
        if (target->isNull()) {
            *target = JSONValue::Object();
            target = &target->objectForUpdate()->set(*key, newContainer(elements[i + 1]));
            continue;
        }
        // A scalar in the middle of the path is reported as a missing key, while a scalar that
        // should take the final key is an InvalidType.
        throw Error(Error::KeyNotFound{*key});
    }
    *target = std::move(value); // the empty path: the document itself
}

// Follows the path like setValue but is stricter on arrays: an index must already exist, and the
// one after the last element throws. A null on the way is not converted and throws InvalidType.
void removeValue(JSONValue& root, const Path& path) {
    const auto& elements = path.elements;
    JSONValue* target = &root;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const bool last = i + 1 == elements.size();
        std::string indexKey;
        const std::string* key = elements[i].keyValue();
        if (const std::int64_t* index = elements[i].indexValue()) {
            if (auto* array = target->arrayForUpdate()) {
                const auto count = static_cast<std::int64_t>(array->size());
                if (*index < 0 || *index >= count)
                    throw indexOutOfBounds(*index, array->size(), Operation::remove, elements, i);
                if (last) {
                    array->remove(static_cast<std::size_t>(*index));
                    return;
                }
                target = &array->at(static_cast<std::size_t>(*index));
                continue;
            }
            if (!target->asObject())
                throw invalidType({ExpectedType::array});
            indexKey = std::to_string(*index);
            key = &indexKey;
        }
        auto* object = target->objectForUpdate();
        if (!object)
            throw invalidType({ExpectedType::object});
        if (last) {
            object->erase(*key);
            return;
        }
        JSONValue* child = object->findForUpdate(*key);
        // A missing key on the way gets an empty object, and the walk goes on. Removing "a/b" from
        // {} therefore leaves {"a":{}} and does not throw.
        target = child ? child : &object->set(*key, JSONValue::Object());
    }
    *target = JSONValue(); // the empty path: the document becomes null
}

// The value at `path`, made the working copy's own for a change in place (append, truncate).
JSONValue& locate(JSONValue& root, const Path& path) {
    // Unlike the other two walks it creates nothing: a missing key throws KeyNotFound, which
    // appendValue depends on to tell an absent target from a wrong one.
    const auto& elements = path.elements;
    JSONValue* target = &root;
    for (const auto& element : elements) {
        if (const std::string* key = element.keyValue()) {
            auto* object = target->objectForUpdate();
            if (!object)
                throw invalidType({ExpectedType::object});
            target = object->findForUpdate(*key);
            if (!target)
                throw Error(Error::KeyNotFound{*key});
            continue;
        }
        const std::int64_t index = *element.indexValue();
        // An object is tried before an array, so an index on an object is looked up as a key, in
        // line with the other walks.
        if (auto* object = target->objectForUpdate()) {
            const std::string key = std::to_string(index);
            target = object->findForUpdate(key);
            if (!target)
                throw Error(Error::KeyNotFound{key});
        } else if (auto* array = target->arrayForUpdate()) {
            if (index < 0 || index >= static_cast<std::int64_t>(array->size()))
                throw indexOutOfBounds(index, array->size(), std::nullopt, elements, 0);
            target = &array->at(static_cast<std::size_t>(index));
        } else {
            throw invalidType({ExpectedType::anyValue});
        }
    }
    return *target;
}

// Extends the string, object or array at `path`. When a key on the path is missing, the value is
// stored there instead, so appending "x" at the absent key "a" gives "a" the value "x".
void appendValue(JSONValue& root, const Path& path, const JSONValue& value) {
    JSONValue* current = nullptr;
    try {
        current = &locate(root, path);
    } catch (const Error& error) {
        // Just the missing key turns into a set. An index outside an array is passed on, so
        // appending at "a/2" when "a" has two elements throws rather than adding a third.
        if (!error.getIf<Error::KeyNotFound>())
            throw;
        setValue(root, path, value);
        return;
    }
    // Changing the value in place stores the result where the setting walk would: the path
    // was just walked without a missing step.
    switch (current->kind()) {
    case JSONValue::Case::string:
        if (!value.asString())
            throw invalidType({ExpectedType::string});
        current->stringForUpdate(value.asString()->size())->append(*value.asString());
        return;
    case JSONValue::Case::object:
        if (!value.asObject())
            throw invalidType({ExpectedType::object});
        for (const auto& [key, entry] : *value.asObject())
            current->objectForUpdate()->set(key, entry); // shallow: a nested object is replaced
        return;
    case JSONValue::Case::array: {
        auto* array = current->arrayForUpdate();
        // An array value is joined element by element: [1] with [2,3] gives [1,2,3]. To add an
        // array as one element it must be wrapped, as [[2,3]]. Any other value is added as a
        // single element.
        if (auto* elements = value.asArray()) {
            array->reserve(array->size() + elements->size());
            for (const auto& element : *elements)
                array->append(element);
        } else {
            array->append(value);
        }
        return;
    }
    default:
        // An existing null ends here too: it is a found value and not a missing key, so it is not
        // replaced.
        throw invalidType({ExpectedType::array, ExpectedType::string, ExpectedType::object});
    }
}

// The length of a truncate: an integer, or a double truncated toward zero. A double that is not
// finite or lies outside the 64-bit range has no length.
std::int64_t truncationLength(const JSONValue& value) {
    if (auto* integer = value.asInteger())
        return *integer;
    if (auto* d = value.asDouble()) {
        // The range is tested before the cast, since converting a double that does not fit is
        // undefined. Truncation toward zero makes 2.9 a length of 2 and -0.5 a length of 0, which
        // passes the callers' test for negatives.
        if (std::isfinite(*d) && *d > -9223372036854775809.0 && *d < 9223372036854775808.0)
            return static_cast<std::int64_t>(std::trunc(*d));
    }
    throw invalidType({ExpectedType::integer});
}

void truncateValue(JSONValue& root, const Path& path, const JSONValue& value) {
    // Read before the path is walked, so a value that is no length is reported ahead of a missing
    // target.
    const std::int64_t length = truncationLength(value);
    JSONValue& current = locate(root, path);
    if (auto* array = current.arrayForUpdate()) {
        if (length < 0)
            throw indexOutOfBounds(length, array->size(), Operation::truncate, path.elements, 0);
        array->truncate(static_cast<std::size_t>(length));
        return;
    }
    if (auto* text = current.asString()) {
        // The count in this error is in characters, the unit in which the length is given, not in
        // bytes.
        if (length < 0)
            throw indexOutOfBounds(length, characterCount(*text), Operation::truncate, path.elements, 0);
        // Turns the character count into a byte length, so that the cut falls between characters
        // and not inside a multi-byte one.
        const std::size_t bytes = characterPrefixLength(*text, static_cast<std::size_t>(length));
        // Writable access is requested just when something is cut off, which spares a shared
        // string a needless copy.
        if (bytes < text->size())
            current.stringForUpdate()->resize(bytes);
        return;
    }
    throw invalidType({ExpectedType::string, ExpectedType::array});
}

bool isOperationName(const JSONValue& value) {
    auto* text = value.asString();
    return text && platform::coding::fromRawValue<Operation>(*text).has_value();
}

// The plain shape read directly: every element an object whose "c" is absent, null or an
// integer, whose "o" is absent, null or an operation name, and whose "p" is absent, null or a
// path text within the depth limit.
bool hasPlainShape(const JSONValue::Array& patches) {
    // One element outside this shape sends the whole list through the decoder, so that the decoder
    // alone decides on unusual input and words its errors.
    for (const auto& element : patches) {
        auto* object = element.asObject();
        if (!object)
            return false;
        const JSONValue* channel = object->find("c");
        const JSONValue* operation = object->find("o");
        const JSONValue* path = object->find("p");
        // A double is refused here as well, which leaves it to the decoder whether such a number
        // can be a channel.
        if (channel && !channel->isNull() && !channel->asInteger())
            return false;
        if (operation && !operation->isNull() && !isOperationName(*operation))
            return false;
        if (path && !path->isNull() &&
            (!path->asString() || !Path::parse(*path->asString(), JSONValue::maximumDepth)))
            return false;
    }
    return true;
}

// Requires that hasPlainShape accepted the same array: the elements are taken as objects without a
// test, and the paths are parsed without a limit because their length was checked there.
std::vector<JSONPatch> readPlainPatches(const JSONValue::Array& patches) {
    std::vector<JSONPatch> result;
    result.reserve(patches.size());
    for (const auto& element : patches) {
        const auto& object = *element.asObject();
        std::optional<std::int64_t> channel;
        std::optional<Operation> operation;
        std::optional<Path> path;
        // A null member fails the type test and so reads as absent, as do the operation and path
        // below.
        if (auto* c = object.find("c"); c && c->asInteger())
            channel = *c->asInteger();
        if (auto* o = object.find("o"); o && o->asString())
            operation = platform::coding::fromRawValue<Operation>(*o->asString());
        if (auto* p = object.find("p"); p && p->asString())
            path = Path::parse(*p->asString());
        std::optional<JSONValue> value;
        // Presence counts here, not content: an explicit null becomes a JSON null that can be
        // stored, while an absent "v" makes operations that need a value throw MissingValue.
        if (auto* v = object.find("v"))
            value = *v;
        result.emplace_back(channel, operation, std::move(path), std::move(value));
    }
    return result;
}

DecodingError tooDeep(const std::string& what) {
    return DecodingError::dataCorrupted(
        {{}, what + " deeper than " + std::to_string(JSONValue::maximumDepth) + " levels.", {}});
}

} // namespace

// ---- applying ----

struct JSONPatch::Context {
    // References to the caller's coders, valid for the length of one applyInPlace call and handed
    // down through the nested patches.
    const platform::coding::JSONEncoder& encoder;
    const platform::coding::JSONDecoder& decoder;
};

JSONValue JSONPatch::applied(const JSONValue& document, const platform::coding::JSONEncoder& encoder,
                             const platform::coding::JSONDecoder& decoder) const {
    // All changes go to this copy, so `document` is unchanged when a step throws.
    JSONValue working = document;
    applyInPlace(working, encoder, decoder);
    return working;
}

// Changes the document directly. If a later step throws, changes made before it remain, so a
// caller that needs all or nothing should use applied.
void JSONPatch::applyInPlace(JSONValue& document, const platform::coding::JSONEncoder& encoder,
                             const platform::coding::JSONDecoder& decoder) const {
    apply(document, nullptr, 0, Context{encoder, decoder});
}

// `base` is the joined path of the enclosing patches, or null when none of them gave one;
// `nesting` is 0 for the outermost patch and grows by one per level.
void JSONPatch::apply(JSONValue& document, const Path* base, std::size_t nesting,
                      const Context& context) const {
    if (!operation)
        throw Error(Error::MissingOperation{});

    std::optional<Path> effective;
    if (base) {
        // The patch's own path is relative to the base: base "a/b" with path "c/0" targets
        // "a/b/c/0". Without a path of its own the patch targets the base itself.
        effective = *base;
        if (path)
            effective->elements.insert(effective->elements.end(), path->elements.begin(),
                                       path->elements.end());
        // Each level of nesting may lengthen the path: stop before a document deeper than any
        // that outside input can otherwise build.
        if (effective->elements.size() > JSONValue::maximumDepth)
            throw Error(Error::InvalidSubPatch{std::make_exception_ptr(tooDeep("Sub-patch path"))});
    } else {
        effective = path;
    }
    // These checks run when an operation asks for the part, so remove works without a value. An
    // empty path passes and means the whole document; just an absent one throws.
    auto requirePath = [&]() -> const Path& {
        if (!effective)
            throw Error(Error::MissingPath{});
        return *effective;
    };
    auto requireValue = [&]() -> const JSONValue& {
        if (!value_)
            throw Error(Error::MissingValue{});
        return *value_;
    };

    switch (*operation) {
    case Operation::remove:
        removeValue(document, requirePath());
        return;
    case Operation::add:
    case Operation::replace: {
        const JSONValue& value = requireValue();
        setValue(document, requirePath(), value);
        return;
    }
    case Operation::append: {
        const JSONValue& value = requireValue();
        appendValue(document, requirePath(), value);
        return;
    }
    case Operation::truncate: {
        const Path& at = requirePath();
        truncateValue(document, at, requireValue());
        return;
    }
    case Operation::patch: {
        const JSONValue& value = requireValue();
        // Bounds the recursion through sub-patches, whose nesting the path limit does not catch
        // when they carry no paths.
        if (nesting >= JSONValue::maximumDepth)
            throw Error(Error::InvalidSubPatch{std::make_exception_ptr(tooDeep("Patches nested"))});
        std::vector<JSONPatch> patches;
        auto* array = value.asArray();
        if (array && hasPlainShape(*array)) {
            patches = readPlainPatches(*array);
        } else {
            try {
                // Takes the value through its encoded form with the caller's own coders, so their
                // settings apply to the sub-patches. Whatever goes wrong is wrapped as
                // InvalidSubPatch; errors from applying the sub-patches later are passed on
                // unwrapped.
                patches = context.decoder.decode<std::vector<JSONPatch>>(context.encoder.encode(value));
            } catch (...) {
                throw Error(Error::InvalidSubPatch{std::current_exception()});
            }
        }
        // Stays empty when neither this patch nor those around it have a path. An empty Path in
        // its place would let a sub-patch without a path act on the whole document instead of
        // throwing MissingPath.
        std::optional<Path> subBase;
        if (base || path) {
            subBase = base ? *base : Path{};
            if (path)
                subBase->elements.insert(subBase->elements.end(), path->elements.begin(),
                                         path->elements.end());
        }
        // Applied in list order to the same document, so each sub-patch sees the results of those
        // before it, and the first that throws stops the rest.
        for (const auto& patch : patches)
            patch.apply(document, subBase ? &*subBase : nullptr, nesting + 1, context);
        return;
    }
    }
}

// ---- coding ----

void JSONPatch::encode(Encoder& encoder) const {
    auto container = encoder.container();
    container.encodeIfPresent("c", channel);
    container.encodeIfPresent("o", operation);
    container.encodeIfPresent("p", path);
    container.encodeIfPresent("v", value_);
}

JSONPatch JSONPatch::decode(const Decoder& decoder) {
    const auto container = decoder.container();
    std::optional<JSONValue> value;
    // Asks for the key itself, so that an explicit null is kept as a value and stays distinct from
    // a missing "v".
    if (container.contains("v"))
        value = container.decode<JSONValue>("v");
    return JSONPatch(container.decodeIfPresent<std::int64_t>("c"), container.decodeIfPresent<Operation>("o"),
                     container.decodeIfPresent<Path>("p"), std::move(value));
}

// Reads a patch without building a tree when the text is one flat object. A callback result of
// true means go on, and false gives up the direct read.
JSONPatch JSONPatch::decode(std::string_view text, const platform::coding::JSONDecoder& decoder) {
    using Flat = platform::coding::JSONDecoder::FlatValue;
    // Each member as `decode` reads it from the tree, in document order so that a repeated key's
    // last value holds; whatever that would not accept goes to the tree, which throws its error.
    const auto member = [](JSONPatch& patch, std::string_view key, const Flat& value) {
        // Keys of any other length cannot belong to the patch and are skipped without a look at
        // their value.
        if (key.size() != 1)
            return true;
        const bool null = std::holds_alternative<std::nullptr_t>(value);
        const auto* string = std::get_if<std::string_view>(&value);
        switch (key.front()) {
        case 'c':
            // Resetting matters for repeated keys: in {"c":1,"c":null} the last one holds, and the
            // channel ends up absent.
            if (null)
                patch.channel.reset();
            else if (const auto* integer = std::get_if<std::int64_t>(&value))
                patch.channel = *integer;
            else
                return false;
            return true;
        case 'o':
            if (null) {
                patch.operation.reset();
                return true;
            }
            if (string) {
                // Searches the same table of names that belongs to the Operation type, so a new
                // entry there is understood here too. A name not in it falls through to false.
                for (const auto& [operation, name] : codingRawValues(Operation{}).entries) {
                    if (*string == name) {
                        patch.operation = operation;
                        return true;
                    }
                }
            }
            return false;
        case 'p':
            if (null) {
                patch.path.reset();
                return true;
            }
            if (string) {
                if (auto path = Path::parse(*string, JSONValue::maximumDepth)) {
                    patch.path = std::move(*path);
                    return true;
                }
            }
            return false;
        case 'v':
            // Every flat alternative is accepted as a value, null included, which is stored as a
            // JSON null.
            std::visit([&patch](const auto& v) { patch.value_.emplace(v); }, value);
            return true;
        default:
            return true;
        }
    };
    const auto& keys = decoder.keyDecodingStrategy;
    JSONPatch patch;
    if (decoder.readFlatObject(text, [&](std::string_view key, const Flat& value) {
            if (keys.mayChange(key)) {
                // A key the strategy renames is ignored when its new name is not one of the four
                // members, and ends the direct read when it is.
                if (const std::string converted = keys.apply(key); converted != key) {
                    // Which of two keys read as one of the patch's holds is the container's rule:
                    // the tree decides.
                    return converted.size() != 1 ||
                           std::string_view("copv").find(converted.front()) == std::string_view::npos;
                }
            }
            return member(patch, key, value);
        }))
        return patch;
    // Starts over from the whole text; members already gathered in the local patch are dropped.
    return decoder.decode<JSONPatch>(text);
}

} // namespace vtr
