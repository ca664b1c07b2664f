#include "AccessibilityToolbelt/Accessibility.h"

#include <string>
#include <unordered_map>

namespace vtr {

namespace {
// One entry per case, keyed by its raw string. Function-local statics are initialised once, safely
// under concurrent first use; afterwards the table is only read.
template <typename E, std::size_t N>
const std::unordered_map<std::string_view, E>& lookupTable(const std::array<E, N>& cases) {
    static const auto table = [&] {
        std::unordered_map<std::string_view, E> built;
        for (E e : cases) {
            built.emplace(rawValue(e), e);
        }
        return built;
    }();
    return table;
}

template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<E, N>& cases, std::string_view raw) {
    const auto& table = lookupTable(cases);
    auto it = table.find(raw);
    return it == table.end() ? std::nullopt : std::optional(it->second);
}
} // namespace

std::optional<AXRole> axRole(std::string_view raw) {
    return lookup(allAXRoles, raw);
}

std::optional<AXSubrole> axSubrole(std::string_view raw) {
    return lookup(allAXSubroles, raw);
}

} // namespace vtr
