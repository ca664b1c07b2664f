#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

namespace vtr {

/// One case of an enumeration with payloads, as a value: the case's name and position, the
/// extraction of its payload from a `Root` (nothing when the value is of another case) and the
/// embedding of a payload as a `Root` of that case. A case without payload has
/// `std::monostate` as its payload. An enumeration lists its case paths, in case order, as
/// static members of a nested `AllCasePaths` with a tuple `all` of them.
template <typename Root, typename Payload>
struct CasePath {
    std::string_view name;
    std::size_t index;
    std::optional<Payload> (*extractPayload)(const Root&);
    Root (*embedPayload)(Payload);

    std::optional<Payload> extract(const Root& root) const { return extractPayload(root); }
    Root embed(Payload payload) const { return embedPayload(std::move(payload)); }
};

/// A case path with its payload type left out: which case it is.
struct PartialCasePath {
    std::string_view name;
    std::size_t index;

    friend bool operator==(const PartialCasePath&, const PartialCasePath&) = default;
};

/// The case path of `value`'s own case: the case paths of `all` are tried in order, and the
/// first that extracts a payload from `value` answers.
template <typename Root, typename... Payloads>
PartialCasePath casePathOf(const std::tuple<CasePath<Root, Payloads>...>& all, const Root& value) {
    PartialCasePath found{};
    bool matched = false;
    std::apply(
        [&](const auto&... path) {
            ((matched = matched || (path.extract(value) ? (found = {path.name, path.index}, true) : false)),
             ...);
        },
        all);
    return found;
}

} // namespace vtr
