/*
 * Implements a JSON value whose texts, arrays and objects sit in reference-counted storage, so
 * copying a value shares it and an edit first makes sure the storage is the value's own. Values
 * come in through decode, from a coding tree, or converting, from a type-erased platform value;
 * both walk recursively and stop at maximumDepth. They go out through encode, while CodingTreeLoan
 * moves unshared texts into a tree and back instead of copying them. Equality and hashing treat
 * canonically equivalent texts and keys as the same, so equal values hash alike.
 */
#include "CoreToolbelt/JSON/JSONValue.h"

#include "CoreToolbelt/Optional.h"
#include "CoreToolbelt/StringHelpers.h"

#include "Platform/Foundation/UTF8.h"

#include <cmath>
#include <map>

namespace vtr {

using platform::coding::Decoder;
using platform::coding::DecodingError;
using platform::coding::Encoder;
using platform::coding::EncodingError;
namespace codingDetail = platform::coding::detail;

// ---- Object ----

JSONValue::Object::Object(std::initializer_list<std::pair<const std::string, JSONValue>> entries) {
    // An object built without entries gets no storage, so the other methods have to handle a null
    // storage_ as an empty object.
    if (entries.size() > 0)
        storage_ = std::make_shared<Map>(entries);
}

JSONValue::Object::Object(Map entries) {
    if (!entries.empty())
        storage_ = std::make_shared<Map>(std::move(entries));
}

// Gives objects without storage something to iterate: begin() and end() must both come from one
// map to be comparable, and here both come from this shared one.
const JSONValue::Object::Map& JSONValue::Object::emptyMap() {
    static const Map* empty = new Map(); // never destroyed: objects may be read during exit
    return *empty;
}

JSONValue::Object::const_iterator JSONValue::Object::begin() const {
    return storage_ ? storage_->cbegin() : emptyMap().cbegin();
}

JSONValue::Object::const_iterator JSONValue::Object::end() const {
    return storage_ ? storage_->cend() : emptyMap().cend();
}

const JSONValue* JSONValue::Object::find(std::string_view key) const {
    if (!storage_)
        return nullptr;
    auto it = storage_->find(key);
    return it == storage_->end() ? nullptr : &it->second;
}

// The way to a map that may be changed: creates it when there is none and copies it when another
// object shares it. The copy is shallow, since nested containers are still shared afterwards, so
// an edit further down needs unique() again at each level. Pointers and iterators taken before the
// call may belong to the old map.
JSONValue::Object::Map& JSONValue::Object::unique() {
    if (!storage_)
        storage_ = std::make_shared<Map>();
    else if (storage_.use_count() > 1)
        storage_ = std::make_shared<Map>(*storage_);
    return *storage_;
}

JSONValue* JSONValue::Object::findForUpdate(std::string_view key) {
    // Storage of this object's own is searched once; shared storage is copied only for a key it has.
    if (storage_ && storage_.use_count() == 1) {
        const auto it = storage_->find(key);
        return it == storage_->end() ? nullptr : &it->second;
    }
    // The lookup comes before unique(), so a miss leaves shared storage shared. After a hit the
    // copied map has the same keys, which is why the result of find can be dereferenced without a
    // check.
    if (!contains(key))
        return nullptr;
    return &unique().find(key)->second;
}

JSONValue& JSONValue::Object::set(std::string key, JSONValue value) {
    auto& map = unique();
    // Keys match by canonical equivalence, and a match replaces the value alone, so the spelling
    // stored first stays. If "é" is stored as one code point, setting it as "e" plus a combining
    // accent changes that entry and adds no second one.
    if (auto it = map.find(key); it != map.end()) {
        it->second = std::move(value);
        return it->second;
    }
    return map.emplace(std::move(key), std::move(value)).first->second;
}

bool JSONValue::Object::erase(std::string_view key) {
    // A missing key returns before unique(), so it never causes a copy of shared storage.
    if (!contains(key))
        return false;
    auto& map = unique();
    // The key is looked up in the map unique() returned, because an iterator into the formerly
    // shared map could not be used to erase from the copy.
    map.erase(map.find(key));
    return true;
}

bool operator==(const JSONValue::Object& a, const JSONValue::Object& b) {
    // Two objects sharing storage, or both without any, are equal at once. An object without
    // storage and one whose map was emptied by erase differ here and are matched by size below.
    if (a.storage_ == b.storage_)
        return true;
    if (a.size() != b.size())
        return false;
    // Keys are unique under canonical equivalence on both sides, so equal sizes and every key of
    // `a` found in `b` make the key sets equal.
    for (const auto& [key, value] : a) {
        const JSONValue* other = b.find(key);
        if (!other || !(value == *other))
            return false;
    }
    return true;
}

// ---- Array ----

JSONValue::Array::Array(std::initializer_list<JSONValue> elements) {
    if (elements.size() > 0)
        storage_ = std::make_shared<Elements>(elements);
}

JSONValue::Array::Array(Elements elements) {
    if (!elements.empty())
        storage_ = std::make_shared<Elements>(std::move(elements));
}

JSONValue::Array::const_iterator JSONValue::Array::begin() const {
    // Value-initialized iterators compare equal to each other, so a loop over an array without
    // storage ends before its first step.
    return storage_ ? storage_->cbegin() : const_iterator();
}

JSONValue::Array::const_iterator JSONValue::Array::end() const {
    return storage_ ? storage_->cend() : const_iterator();
}

// Same contract as the object's unique(): the elements are copied only if shared, the copy is
// shallow, and earlier references may point into the old storage.
JSONValue::Array::Elements& JSONValue::Array::unique() {
    if (!storage_)
        storage_ = std::make_shared<Elements>();
    else if (storage_.use_count() > 1)
        storage_ = std::make_shared<Elements>(*storage_);
    return *storage_;
}

// The returned reference lasts until the next change that reallocates or copies the elements.
JSONValue& JSONValue::Array::append(JSONValue value) {
    return unique().emplace_back(std::move(value));
}

// The index must be below size(); it is not checked here, and erasing at the end position is
// undefined behaviour. Later elements move down by one, so indices held past this one go stale.
void JSONValue::Array::remove(std::size_t index) {
    auto& elements = unique();
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(index));
}

void JSONValue::Array::truncate(std::size_t count) {
    // A count at or above the size changes nothing and copies nothing. With five elements, a count
    // of 2 keeps indices 0 and 1, while a count of 5 or 9 keeps all five.
    if (count < size())
        unique().resize(count);
}

bool operator==(const JSONValue::Array& a, const JSONValue::Array& b) {
    if (a.storage_ == b.storage_)
        return true;
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

// ---- JSONValue ----

const std::string* JSONValue::asString() const {
    // Texts are held through a shared pointer, so the result points into storage that copies of
    // this value may share; changes have to go through stringForUpdate.
    auto* text = std::get_if<0>(&storage_);
    return text ? text->get() : nullptr;
}

std::string* JSONValue::stringForUpdate(std::size_t additional) {
    auto* text = std::get_if<0>(&storage_);
    if (!text)
        return nullptr;
    // A shared text is copied with room for the bytes the caller is about to add: 10 bytes with an
    // additional 5 reserve 15, so the append that follows needs no second allocation. A text of
    // this value's own is returned as it is, and the hint is not used.
    if (text->use_count() > 1) {
        auto own = std::make_shared<std::string>();
        own->reserve((*text)->size() + additional);
        own->append(**text);
        *text = std::move(own);
    }
    return text->get();
}

namespace {

// Double integral and within range, for a decoder that reads such a number as an integer: what
// its 64-bit integer read accepts.
bool readsAsInteger(const Decoder& decoder, double d) {
    // The lower bound is inclusive because -2^63 is itself a 64-bit integer. The upper one is
    // strict because 2^63 is not, and the largest integer, 2^63 - 1, has no exact double. So 3.0
    // passes, while 3.5, 1e19, NaN and the infinities do not.
    return !decoder.options().integersOnly && std::isfinite(d) && std::trunc(d) == d &&
           d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

JSONValue decodeNode(const Decoder& decoder, std::size_t depth);

[[noreturn]] void throwTooDeep(const Decoder& decoder) {
    throw decoder.dataCorrupted("JSON value nested deeper than " + std::to_string(JSONValue::maximumDepth) +
                                " levels.");
}

// The child decoder refers to a path link on the caller's stack, which leads back to the parent's
// link, so the link has to outlive this call. It lets an error raised further down name its full
// path.
JSONValue decodeChild(const Decoder& parent, const platform::coding::Value& node,
                      const codingDetail::PathLink& link, std::size_t depth) {
    return decodeNode(Decoder(node, parent.options(), codingDetail::PathRef(&link)), depth);
}

// The attempts of JSONValue::decode, in their order, decided by the node's kind: each attempt
// that would fail is skipped without throwing.
JSONValue decodeNode(const Decoder& decoder, std::size_t depth) {
    using Kind = platform::coding::Value::Kind;
    const auto& node = decoder.node();
    switch (node.kind()) {
    case Kind::string:
        return JSONValue(*node.getIf<std::string>());
    case Kind::integer:
        return JSONValue(*node.getIf<std::int64_t>());
    case Kind::unsignedInteger:
        // The integer case holds signed 64 bits, so an unsigned node is read as a double instead.
        return JSONValue(decoder.decodeDouble());
    case Kind::floatingPoint: {
        const double d = *node.getIf<double>();
        return readsAsInteger(decoder, d) ? JSONValue(decoder.decodeInt64()) : JSONValue(d);
    }
    case Kind::boolean:
        return JSONValue(*node.getIf<bool>());
    case Kind::object: {
        // The root is at depth 0 and only containers are checked, so containers nest at most
        // maximumDepth levels and a scalar inside the innermost one is still accepted. The check
        // comes before any child is visited, which bounds the recursion.
        if (depth >= JSONValue::maximumDepth)
            throwTooDeep(decoder);
        JSONValue::Object::Map entries;
        // With the default strategy the members are read straight from the node. Any other
        // strategy changes the keys, so they have to be listed and looked up through the
        // container.
        if (decoder.options().keyDecodingStrategy.isDefault()) {
            entries.reserve(node.asObject().size());
            for (const auto& [key, child] : node.asObject()) {
                auto link = codingDetail::PathLink::forKey(decoder.pathRef().link(), key);
                // When two keys count as the same in the map, the later value wins.
                entries.insert_or_assign(key, decodeChild(decoder, child, link, depth + 1));
            }
        } else {
            const auto container = decoder.container();
            for (const auto& key : container.allKeys()) {
                auto link = codingDetail::PathLink::forKey(decoder.pathRef().link(), key);
                entries.insert_or_assign(key, decodeChild(decoder, *container.find(key), link, depth + 1));
            }
        }
        return JSONValue::Object(std::move(entries));
    }
    case Kind::array: {
        if (depth >= JSONValue::maximumDepth)
            throwTooDeep(decoder);
        const auto& source = node.asArray();
        JSONValue::Array::Elements elements;
        elements.reserve(source.size());
        for (std::size_t i = 0; i < source.size(); ++i) {
            auto link = codingDetail::PathLink::forIndex(decoder.pathRef().link(), i);
            elements.push_back(decodeChild(decoder, source[i], link, depth + 1));
        }
        return JSONValue::Array(std::move(elements));
    }
    case Kind::null:
        return JSONValue();
    default:
        throw decoder.dataCorrupted("Value cannot be expressed in JSON");
    }
}

} // namespace

JSONValue JSONValue::decode(const Decoder& decoder) {
    // Depth is counted from this value, not from the root of the document around it.
    return decodeNode(decoder, 0);
}

void JSONValue::encode(Encoder& encoder) const {
    using platform::coding::Value;
    switch (kind()) {
    case Case::string:
        encoder.encodeValue(Value(*asString()));
        return;
    case Case::integer:
        encoder.encodeValue(Value(*asInteger()));
        return;
    case Case::double_:
        encoder.encodeValue(Value(*asDouble()));
        return;
    case Case::boolean:
        encoder.encodeValue(Value(*asBoolean()));
        return;
    case Case::object: {
        // The container is requested before the loop, so an object without members still asks for
        // one. Members are written in the map's iteration order; any sorting is left to the
        // encoder.
        auto container = encoder.container();
        for (const auto& [key, value] : *asObject())
            container.encode(key, value);
        return;
    }
    case Case::array: {
        auto container = encoder.unkeyedContainer();
        for (const auto& value : *asArray())
            container.encode(value);
        return;
    }
    case Case::null:
        encoder.encodeNil();
        return;
    }
}

// ---- CodingTreeLoan ----
//
// A text or container whose storage this value alone holds (a use count of one, parents alike)
// is reached by nobody else, so its texts may move into the tree and back. A count cannot grow
// meanwhile (only this value could be copied); one that drops lets a copy move back instead,
// which holds the same text.

JSONValue::CodingTreeLoan::CodingTreeLoan(JSONValue& value) : value_(value) {
    // The destructor does not run for an object whose constructor throws, so texts already moved
    // into the tree have to be returned here before the error goes on.
    try {
        lend(value, tree_);
    } catch (...) {
        takeBack(value_, tree_);
        throw;
    }
}

// Builds the tree for a value and moves out each text it may take. Until takeBack has run, the
// lent texts are left in a moved-from state, so the value must not be read or copied.
void JSONValue::CodingTreeLoan::lend(JSONValue& value, platform::coding::Value& tree) {
    switch (value.kind()) {
    case Case::string: {
        auto& text = std::get<0>(value.storage_);
        tree = text.use_count() == 1 ? platform::coding::Value(std::move(*text))
                                     : platform::coding::Value(*text);
        return;
    }
    case Case::object: {
        auto& storage = std::get<4>(value.storage_).storage_;
        // A text with a use count of one can still be seen by others through a shared parent: if
        // two documents share this map, moving a text out of it would empty it in both. The whole
        // subtree is therefore encoded as a copy. A container without storage has a count of 0 and
        // takes the same way.
        if (storage.use_count() != 1)
            break;
        tree = platform::coding::Value::object();
        auto& object = tree.asObject();
        object.reserve(storage->size());
        for (auto& [key, member] : *storage)
            lend(member, object.appendUnchecked(key, platform::coding::Value()));
        return;
    }
    case Case::array: {
        auto& storage = std::get<5>(value.storage_).storage_;
        if (storage.use_count() != 1)
            break;
        tree = platform::coding::Value::array();
        auto& array = tree.asArray();
        // Reserving up front keeps the array from reallocating, and so moving the subtrees built
        // so far, while elements are added.
        array.reserve(storage->size());
        for (auto& element : *storage)
            lend(element, array.emplace_back());
        return;
    }
    default:
        break;
    }
    // Shared storage, and the cases without text: the tree `encode` writes.
    tree = platform::coding::encodeToValue(value);
}

// Walks value and tree in step and moves the texts back. It also has to cope with a tree that lend
// left half built, so each level checks the kind and the number of entries before going down. If
// lending stopped at the third of five elements, the tree has three slots: the first two are
// restored, and the third only as far as it was filled.
void JSONValue::CodingTreeLoan::takeBack(JSONValue& value, platform::coding::Value& tree) noexcept {
    switch (value.kind()) {
    case Case::string:
        if (auto& text = std::get<0>(value.storage_); text.use_count() == 1)
            if (auto* lent = tree.getIf<std::string>())
                *text = std::move(*lent);
        return;
    case Case::object: {
        auto& storage = std::get<4>(value.storage_).storage_;
        if (storage.use_count() != 1 || !tree.isObject())
            return;
        // The tree's members are in the order the unchanged map gave them.
        auto& object = tree.asObject();
        // Members are paired by position and keys are not compared, so neither the map nor the
        // tree may be reordered or gain or lose members during the loan.
        auto member = object.begin();
        for (auto& entry : *storage) {
            if (member == object.end())
                return;
            takeBack(entry.second, (member++)->second);
        }
        return;
    }
    case Case::array: {
        auto& storage = std::get<5>(value.storage_).storage_;
        if (storage.use_count() != 1 || !tree.isArray())
            return;
        auto& array = tree.asArray();
        for (std::size_t i = 0; i < storage->size() && i < array.size(); ++i)
            takeBack((*storage)[i], array[i]);
        return;
    }
    default:
        return;
    }
}

JSONValue JSONValue::parsing(std::string_view jsonString, const platform::coding::JSONDecoder& decoder) {
    return decoder.decode<JSONValue>(jsonString);
}

namespace {
bool isValidUTF8(const std::string& text) {
    // Replacement leaves valid text unchanged, so any difference means an invalid sequence. A
    // replacement character that was already in the text is valid and passes.
    return platform::replacingInvalidUTF8(text) == text;
}
} // namespace

std::string JSONValue::encoded(const platform::coding::JSONEncoder& encoder,
                               std::source_location location) const {
    std::string text = encoder.encode(*this);
    // The check is on the finished text, and the error reports the file and line held in location.
    if (!isValidUTF8(text))
        throw OptionalUnwrapFailedError(fileID(location.file_name()), location.line(), "encoded(to:)");
    return text;
}

// ---- conversion ----

namespace {

[[noreturn]] void throwInvalidValue(const platform::Any& value, const char* description) {
    // The error has an empty coding path; the description of the value at which conversion stopped
    // is what tells where it failed.
    throw EncodingError::invalidValue(value.debugDescription(), {{}, description, {}});
}

JSONValue convert(const platform::Any& value, std::size_t depth);

// Shared by both text-keyed maps and by the list of pairs gathered from a map with arbitrary keys;
// it needs only size() and iteration over pairs.
template <typename Map>
JSONValue convertTextKeyed(const platform::Any& source, const Map& map, std::size_t depth) {
    if (depth >= JSONValue::maximumDepth)
        throwInvalidValue(source, "Value cannot be expressed in JSON");
    JSONValue::Object::Map entries;
    entries.reserve(map.size());
    for (const auto& [key, element] : map)
        entries.insert_or_assign(key, convert(element, depth + 1));
    return JSONValue::Object(std::move(entries));
}

template <typename I>
std::optional<JSONValue> convertInteger(const platform::Any& value) {
    if (auto* i = value.get<I>()) {
        // Only unsigned types of at least 64 bits can exceed the signed range, so the check is
        // compiled for those alone. An unsigned char of 200 converts directly, while an unsigned
        // long long of 9223372036854775808 throws, unlike in decode, where an unsigned node
        // becomes a double.
        if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
            if (*i > static_cast<I>(INT64_MAX))
                throwInvalidValue(value, "Value cannot be expressed in JSON");
        }
        return JSONValue(static_cast<std::int64_t>(*i));
    }
    return std::nullopt;
}

template <typename... I>
std::optional<JSONValue> convertIntegers(const platform::Any& value) {
    // The fold tries the types from left to right; once one matches, its result is carried along
    // and no further conversion runs.
    std::optional<JSONValue> result;
    ((result = result ? result : convertInteger<I>(value)), ...);
    return result;
}

JSONValue convert(const platform::Any& value, std::size_t depth) {
    if (value.is<std::nullptr_t>())
        return JSONValue();
    if (auto* text = value.get<std::string>())
        return JSONValue(*text);
    if (auto* b = value.get<bool>())
        return JSONValue(*b);
    // Widening keeps the float's exact value, so 0.1f becomes about 0.10000000149 and not 0.1. A
    // whole number stays a double here, whereas decode may read 3.0 as an integer.
    if (auto* f = value.get<float>())
        return JSONValue(static_cast<double>(*f));
    if (auto* d = value.get<double>())
        return JSONValue(*d);
    if (auto integer =
            convertIntegers<signed char, short, int, long, long long, unsigned char, unsigned short,
                            unsigned int, unsigned long, unsigned long long>(value))
        return *integer;
    if (auto* elements = value.get<std::vector<platform::Any>>()) {
        if (depth >= JSONValue::maximumDepth)
            throwInvalidValue(value, "Value cannot be expressed in JSON");
        JSONValue::Array::Elements converted;
        converted.reserve(elements->size());
        for (const auto& element : *elements)
            converted.push_back(convert(element, depth + 1));
        return JSONValue::Array(std::move(converted));
    }
    if (auto* map = value.get<std::map<std::string, platform::Any>>())
        return convertTextKeyed(value, *map, depth);
    if (auto* map = value.get<std::unordered_map<std::string, platform::Any>>())
        return convertTextKeyed(value, *map, depth);
    // All keys are checked before any element is converted, so a key that is not text fails the
    // whole map even if an element would fail too.
    if (auto* map = value.get<std::unordered_map<platform::Any, platform::Any>>()) {
        std::vector<std::pair<std::string, platform::Any>> entries;
        entries.reserve(map->size());
        for (const auto& [key, element] : *map) {
            auto* text = key.get<std::string>();
            if (!text)
                throwInvalidValue(value, "Dictionary keys must be Strings to be represented in JSON");
            entries.emplace_back(*text, element);
        }
        return convertTextKeyed(value, entries, depth);
    }
    throwInvalidValue(value, "Value cannot be expressed in JSON");
}

} // namespace

JSONValue JSONValue::converting(const platform::Any& value) {
    return convert(value, 0);
}

// ---- redaction, description ----

JSONValue JSONValue::redacted(const KeySet& allowedObjectKeys) const {
    // Only texts are masked: numbers, booleans and null come back unchanged, and keys are kept. A
    // value under an allowed key is kept whole, with everything nested in it. With "id" allowed,
    // {"id":"x","n":{"id":"y","t":"z"}} keeps "x" and "y" and masks "z".
    switch (kind()) {
    case Case::string:
        return JSONValue(vtr::redacted(*asString()));
    case Case::object: {
        Object::Map entries;
        entries.reserve(asObject()->size());
        for (const auto& [key, value] : *asObject())
            entries.emplace(key, allowedObjectKeys.contains(key) ? value : value.redacted(allowedObjectKeys));
        return Object(std::move(entries));
    }
    case Case::array: {
        Array::Elements elements;
        elements.reserve(asArray()->size());
        for (const auto& value : *asArray())
            elements.push_back(value.redacted(allowedObjectKeys));
        return Array(std::move(elements));
    }
    default:
        return *this;
    }
}

std::string JSONValue::debugDescription() const {
    using platform::coding::JSONEncoder;
    JSONEncoder encoder;
    // Sorted keys make the text independent of the map's iteration order.
    encoder.outputFormatting =
        JSONEncoder::OutputFormatting::prettyPrinted | JSONEncoder::OutputFormatting::sortedKeys;
    std::string text;
    try {
        text = encoder.encode(*this);
    } catch (const EncodingError& error) {
        // Encoding failures are turned into text, so a value that cannot be encoded still gets a
        // description. This handler stands before the general one so that the more detailed
        // debugDescription is used.
        return "Invalid JSON: " + error.debugDescription();
    } catch (const std::exception& error) {
        return std::string("Invalid JSON: ") + error.what();
    }
    return isValidUTF8(text) ? text : "Invalid JSON";
}

// ---- equality, hashing ----

bool operator==(const JSONValue& a, const JSONValue& b) {
    // Values of different cases are never equal, so the integer 1 and the double 1.0 differ.
    if (a.storage_.index() != b.storage_.index())
        return false;
    switch (a.kind()) {
    case JSONValue::Case::string:
        return detail::isCanonicallyEquivalent(*a.asString(), *b.asString());
    case JSONValue::Case::integer:
        return *a.asInteger() == *b.asInteger();
    case JSONValue::Case::double_:
        return *a.asDouble() == *b.asDouble();
    case JSONValue::Case::boolean:
        return *a.asBoolean() == *b.asBoolean();
    case JSONValue::Case::object:
        return *a.asObject() == *b.asObject();
    case JSONValue::Case::array:
        return *a.asArray() == *b.asArray();
    case JSONValue::Case::null:
        return true;
    }
    return false;
}

void JSONValue::hash(platform::Hasher& hasher) const {
    // The case goes in first, which separates values such as integer 1 and double 1.0. What
    // follows must agree with operator==: whatever that holds equal has to feed the same data, so
    // a change to one needs the matching change in the other.
    hasher.combineWord(caseIndex());
    switch (kind()) {
    case Case::string:
        detail::combineCanonically(hasher, *asString());
        return;
    case Case::integer:
        hasher.combine(*asInteger());
        return;
    case Case::double_:
        hasher.combine(*asDouble()); // -0.0 feeds as 0.0
        return;
    case Case::boolean: {
        const std::uint8_t byte = *asBoolean() ? 1 : 0;
        hasher.combineBytes(&byte, 1);
        return;
    }
    case Case::object: {
        // Each entry in a copy of the hasher, the finished hashes combined by exclusive or, so
        // the order of the entries does not matter.
        std::uint64_t combined = 0;
        for (const auto& [key, value] : *asObject()) {
            // The copy carries what was fed so far, including the case. Keys are unique within an
            // object, so it has no two identical entries that would cancel out under exclusive or.
            platform::Hasher entry = hasher;
            detail::combineCanonically(entry, key);
            value.hash(entry);
            combined ^= entry.finalize();
        }
        hasher.combineWord(combined);
        return;
    }
    case Case::array:
        // The count marks where each array ends. Without it [[1],2] and [[1,2]] would feed the
        // same sequence; with it the first gives counts 2 and 1, the second 1 and 2.
        hasher.combineWord(asArray()->size());
        for (const auto& value : *asArray())
            value.hash(hasher);
        return;
    case Case::null:
        return;
    }
}

std::size_t JSONValue::hashValue() const {
    platform::Hasher hasher;
    hash(hasher);
    return hasher.finalize();
}

} // namespace vtr
