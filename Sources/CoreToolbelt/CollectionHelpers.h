#pragma once

#include "CoreToolbelt/DynamicEquality.h"

#include "Platform/Foundation/Any.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

namespace vtr {

/// Which value a key clash keeps: `existing`, the receiver's; `new_`, the incoming one.
enum class DictionaryMergeBehavior { existing, new_ };

/// Merges `other` into `receiver`: keys only in `other` are added; on a key present in both,
/// `behavior` decides. Entries of `other` are visited in its own iteration order.
template <typename Map>
void merge(Map& receiver, const Map& other, DictionaryMergeBehavior behavior) {
    for (const auto& [key, value] : other) {
        if (behavior == DictionaryMergeBehavior::new_)
            receiver.insert_or_assign(key, value);
        else
            receiver.try_emplace(key, value);
    }
}

/// `merge` on a copy; the receiver is unchanged.
template <typename Map>
Map merging(Map receiver, const Map& other, DictionaryMergeBehavior behavior) {
    merge(receiver, other, behavior);
    return receiver;
}

namespace detail {

/// Decides one entry of `removeOptionalValues`: nullopt removes the key; otherwise the value
/// to keep (one optional level unwrapped where the map's value type can take it).
inline std::optional<platform::Any> withoutOptionalLevel(const platform::Any& value) {
    if (!value.isOptional())
        return value;
    return value.unwrapped();
}

} // namespace detail

/// Drops the entries whose value is an absent optional and unwraps one level of the present
/// ones where the map's value type allows it:
/// - a map of `Any`: an absent optional goes; a present one becomes its payload;
/// - a map of `std::optional<Any>`: an empty entry goes, and so does one holding an absent
///   optional (an absent typed optional converts to an absent `Any?` in the language we mirror);
/// - a map of `std::optional<T>`: empty entries go;
/// - any other map: nothing changes.
/// Nested optionals lose one level per pass.
template <typename Map>
void removeOptionalValues(Map& map) {
    using Value = typename Map::mapped_type;
    for (auto it = map.begin(); it != map.end();) {
        bool remove = false;
        if constexpr (std::is_same_v<Value, platform::Any>) {
            auto kept = detail::withoutOptionalLevel(it->second);
            if (kept)
                it->second = std::move(*kept);
            else
                remove = true;
        } else if constexpr (std::is_same_v<Value, std::optional<platform::Any>>) {
            remove = !it->second || it->second->isAbsent();
        } else if constexpr (platform::detail::IsOptional<Value>::value) {
            remove = !it->second;
        }
        it = remove ? map.erase(it) : std::next(it);
    }
}

/// A copy without absent optional values (see removeOptionalValues); the receiver is unchanged.
template <typename Map>
Map removingOptionalValues(const Map& map) {
    return with(map, [](Map& copy) { removeOptionalValues(copy); });
}

/// The element at `index`, or nothing when the index is not a valid one (the end index is not).
template <typename Collection>
auto safeAt(const Collection& collection, std::ptrdiff_t index)
    -> std::optional<std::ranges::range_value_t<Collection>> {
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(std::ranges::size(collection)))
        return std::nullopt;
    return *std::ranges::next(std::ranges::begin(collection), index);
}

/// A copy of `collection` with the elements of `sequence` appended in order.
template <typename Collection, typename Sequence>
Collection appending(Collection collection, const Sequence& sequence) {
    collection.insert(collection.end(), std::ranges::begin(sequence), std::ranges::end(sequence));
    return collection;
}

/// A read-only view of two collections with one element type as one, by integer position.
/// Copies no elements.
template <typename First, typename Second>
struct ConcatenatedCollection {
    First first;
    Second second;

    using value_type = std::ranges::range_value_t<First>;
    static_assert(std::is_same_v<value_type, std::ranges::range_value_t<Second>>);

    std::ptrdiff_t startIndex() const { return 0; }
    std::ptrdiff_t endIndex() const {
        return firstCount() + static_cast<std::ptrdiff_t>(std::ranges::distance(second));
    }
    std::size_t size() const { return static_cast<std::size_t>(endIndex()); }
    bool empty() const { return endIndex() == 0; }

    /// Positions 0 ..< endIndex() only.
    decltype(auto) operator[](std::ptrdiff_t i) const {
        std::ptrdiff_t n = firstCount();
        return i < n ? *std::ranges::next(std::ranges::begin(first), i)
                     : *std::ranges::next(std::ranges::begin(second), i - n);
    }

    class iterator {
    public:
        using value_type = ConcatenatedCollection::value_type;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::random_access_iterator_tag;
        iterator() = default;
        iterator(const ConcatenatedCollection* owner, std::ptrdiff_t i) : owner_(owner), i_(i) {}
        decltype(auto) operator*() const { return (*owner_)[i_]; }
        decltype(auto) operator[](difference_type n) const { return (*owner_)[i_ + n]; }
        iterator& operator++() { return ++i_, *this; }
        iterator operator++(int) {
            auto c = *this;
            ++i_;
            return c;
        }
        iterator& operator--() { return --i_, *this; }
        iterator operator--(int) {
            auto c = *this;
            --i_;
            return c;
        }
        iterator& operator+=(difference_type n) { return i_ += n, *this; }
        iterator& operator-=(difference_type n) { return i_ -= n, *this; }
        friend iterator operator+(iterator it, difference_type n) { return it += n; }
        friend iterator operator+(difference_type n, iterator it) { return it += n; }
        friend iterator operator-(iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const iterator& a, const iterator& b) { return a.i_ - b.i_; }
        friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }
        friend auto operator<=>(const iterator& a, const iterator& b) { return a.i_ <=> b.i_; }

    private:
        const ConcatenatedCollection* owner_ = nullptr;
        std::ptrdiff_t i_ = 0;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, endIndex()); }

    friend bool operator==(const ConcatenatedCollection&, const ConcatenatedCollection&) = default;

private:
    std::ptrdiff_t firstCount() const { return static_cast<std::ptrdiff_t>(std::ranges::distance(first)); }
};

template <typename First, typename Second>
ConcatenatedCollection(First, Second) -> ConcatenatedCollection<First, Second>;

/// A map readable and writable by key, absent meaning "no entry".
template <typename M>
concept KeyedSubscripting = requires(M map, const typename M::key_type& key) {
    typename M::key_type;
    typename M::mapped_type;
    map.find(key);
    map.erase(key);
};

/// A collection indexed by signed integer positions.
template <typename C>
concept IntIndexCollection = std::ranges::random_access_range<C> && std::ranges::sized_range<C>;

/// The element-list builder's namespace; it has no cases.
template <typename Element>
struct ListBuilder {
    ListBuilder() = delete;
};

/// One value for phones and one for tablets and computers.
template <typename Value>
struct DeviceDependent {
    Value phone;
    Value padOrMac;

    friend bool operator==(const DeviceDependent&, const DeviceDependent&) = default;
    std::size_t hashValue() const { return platform::hashValues(phone, padOrMac); }
};

} // namespace vtr
