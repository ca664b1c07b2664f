#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coding {

/// A key of a keyed container, or the position in an unkeyed one (stringValue "Index 3",
/// intValue 3, as Foundation's coders name positions in coding paths).
struct CodingKey {
    std::string stringValue;
    std::optional<std::int64_t> intValue;

    CodingKey() = default;
    CodingKey(std::string s) : stringValue(std::move(s)) {}
    CodingKey(std::string_view s) : stringValue(s) {}
    CodingKey(const char* s) : stringValue(s) {}
    static CodingKey index(std::size_t i);

    /// `CodingKeys(stringValue: "name", intValue: nil)`, the runtime's default description of a key.
    std::string description() const;

    friend bool operator==(const CodingKey&, const CodingKey&) = default;
};

/// The keys from the root of the document to a node.
using CodingPath = std::vector<CodingKey>;

/// "content.echo.Index 0": the path for messages and logs; empty for the root.
std::string describe(const CodingPath& path);

/// A key of the user info handed to encoders and decoders (Foundation's CodingUserInfoKey).
struct CodingUserInfoKey {
    std::string rawValue;
    friend auto operator<=>(const CodingUserInfoKey&, const CodingUserInfoKey&) = default;
};

/// Values the owner of an encoder/decoder hands to every type it codes (e.g. a decode-error
/// handler). Looked up with std::any_cast; an entry of another type reads as absent.
using UserInfo = std::map<CodingUserInfoKey, std::any>;

/// The entry under `key` when it holds exactly a T; nullptr when there is none or it holds
/// anything else.
template <typename T>
const T* userInfoValue(const UserInfo& userInfo, const CodingUserInfoKey& key) {
    const auto it = userInfo.find(key);
    return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
}

} // namespace platform::coding
