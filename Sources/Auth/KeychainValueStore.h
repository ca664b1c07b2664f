#pragma once

#include "Platform/Coding/PropertyList.h"
#include "Platform/Security/Keychain.h"

#include <optional>
#include <string>
#include <utility>

namespace vtr {

/// One codable value under one key of a keychain store, as a binary property list. Any process of
/// the user can write the item, so the decoder reads at most `maximumItemSize` bytes and the coding
/// layer's depth.
template <typename Value>
struct KeychainValueStore {
    static constexpr std::size_t maximumItemSize = 64 * 1024;

    std::string key;
    platform::security::Keychain keychain;
    platform::coding::PropertyListEncoder encoder;
    platform::coding::PropertyListDecoder decoder = [] {
        platform::coding::PropertyListDecoder limited;
        limited.maxSize = maximumItemSize;
        return limited;
    }();

    /// Encodes and writes `value` (adding or replacing the item); nothing deletes the item, and a
    /// missing item is then no failure. Throws the encoder's or the keychain's error.
    void set(const std::optional<Value>& value) const {
        if (!value) {
            try {
                keychain.remove(key);
            } catch (const platform::security::KeychainError& error) {
                if (!error.isItemNotFound())
                    throw;
            }
            return;
        }
        const auto bytes = encoder.encode(*value);
        keychain.setData(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), key);
    }

    /// Reads and decodes the item. Throws the keychain's error (item-not-found included) or the
    /// decoder's.
    Value get() const {
        const auto bytes = keychain.data(key);
        return decoder.template decode<Value>(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};

} // namespace vtr
