#pragma once

#include "CodableToolbelt/OnDecodeError.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/TypeName.h"

#include <cstddef>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vtr {

namespace detail {

/// Decodes from any element by reading nothing: decoding one moves an unkeyed container past
/// the element it stands on.
struct AlwaysDecodable {};

/// The elements of `container` that decode as Element, in order. Each element that fails is
/// handed to `onFailure` (its error) and skipped. A container that does not move past a failed
/// element ends the loop, keeping what was decoded, rather than reading that element forever.
template <typename Element, typename Container, typename OnFailure>
std::vector<Element> decodeResilientElements(Container& container, OnFailure&& onFailure) {
    std::vector<Element> result;
    if (const auto count = container.count())
        result.reserve(*count);
    while (!container.isAtEnd()) {
        try {
            result.push_back(container.template decode<Element>());
            continue;
        } catch (const platform::Error&) {
            onFailure(std::current_exception());
        }
        const std::size_t position = container.currentIndex();
        try {
            container.template decode<AlwaysDecodable>();
        } catch (const platform::Error&) {
            // Skipping failed too: the position check below decides whether to go on.
        }
        if (container.currentIndex() == position)
            break;
    }
    return result;
}

} // namespace detail

/// A list that keeps the elements that decode and drops the ones that do not, reporting each
/// dropped element to the decoder's DecodeErrorHandler under the list type's name. It reads and
/// writes as `wrappedValue`; encoding writes the surviving elements as a plain array.
template <typename Element>
class ResilientDecodableArray {
public:
    using value_type = Element;
    using iterator = typename std::vector<Element>::iterator;
    using const_iterator = typename std::vector<Element>::const_iterator;

    std::vector<Element> wrappedValue;

    ResilientDecodableArray() = default;
    /// `init(values:)`.
    ResilientDecodableArray(std::vector<Element> values) : wrappedValue(std::move(values)) {}
    ResilientDecodableArray(std::initializer_list<Element> elements) : wrappedValue(elements) {}

    /// "ResilientDecodableArray<Element>", the name the decode-error handler receives.
    static std::string swiftTypeName() {
        return "ResilientDecodableArray<" + platform::typeName<Element>() + ">";
    }

    // The collection acts on `wrappedValue`; positions run from 0 to size() - 1.
    std::size_t size() const { return wrappedValue.size(); }
    bool empty() const { return wrappedValue.empty(); }
    iterator begin() { return wrappedValue.begin(); }
    iterator end() { return wrappedValue.end(); }
    const_iterator begin() const { return wrappedValue.begin(); }
    const_iterator end() const { return wrappedValue.end(); }
    /// An out-of-range position throws std::out_of_range.
    Element& operator[](std::size_t position) { return wrappedValue.at(position); }
    const Element& operator[](std::size_t position) const { return wrappedValue.at(position); }
    void reserve(std::size_t capacity) { wrappedValue.reserve(capacity); }
    void push_back(Element element) { wrappedValue.push_back(std::move(element)); }
    iterator insert(const_iterator position, Element element) {
        return wrappedValue.insert(position, std::move(element));
    }
    iterator erase(const_iterator position) { return wrappedValue.erase(position); }
    iterator erase(const_iterator first, const_iterator last) { return wrappedValue.erase(first, last); }
    void clear() { wrappedValue.clear(); }
    /// Removes every element matching `predicate`; returns how many.
    template <typename Predicate>
    std::size_t removeAll(Predicate&& predicate) {
        return std::erase_if(wrappedValue, std::forward<Predicate>(predicate));
    }

    friend bool operator==(const ResilientDecodableArray&, const ResilientDecodableArray&) = default;
    std::size_t hashValue() const { return platform::hashValue(wrappedValue); }
};

} // namespace vtr

template <>
struct platform::coding::Coding<vtr::detail::AlwaysDecodable> {
    static vtr::detail::AlwaysDecodable decode(const Decoder&) { return {}; }
};

template <typename Element>
struct platform::coding::Coding<vtr::ResilientDecodableArray<Element>> {
    static void encode(const vtr::ResilientDecodableArray<Element>& value, Encoder& encoder) {
        Coding<std::vector<Element>>::encode(value.wrappedValue, encoder);
    }
    static vtr::ResilientDecodableArray<Element> decode(const Decoder& decoder) {
        auto container = decoder.unkeyedContainer();
        return vtr::detail::decodeResilientElements<Element>(container, [&](std::exception_ptr error) {
            vtr::reportDecodeError(decoder, platform::typeName<vtr::ResilientDecodableArray<Element>>(),
                                   std::move(error));
        });
    }
};
