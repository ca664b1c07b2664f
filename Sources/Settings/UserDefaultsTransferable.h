#pragma once

#include <string>

namespace vtr {

/// Something stored in user defaults under a key.
class UserDefaultsTransferable {
public:
    virtual ~UserDefaultsTransferable() = default;
    virtual std::string userDefaultsKey() const = 0;
};

/// A bare user-defaults key.
struct AnyUserDefaultsTransferable final : UserDefaultsTransferable {
    explicit AnyUserDefaultsTransferable(std::string key) : key(std::move(key)) {}
    std::string userDefaultsKey() const override { return key; }
    std::string key;
};

} // namespace vtr
