/*
 * Builds new attribute dictionaries without absent values or with prefixed keys.
 */
#include "VTRLogging/Attributes.h"

namespace vtr {

Attributes removingOptionalValues(const Attributes& attributes) {
    Attributes kept;
    for (const auto& [key, value] : attributes)
        if (!value.isAbsent())
            kept.emplace(key, value);
    return kept;
}

std::optional<Attributes> namespaced(std::optional<Attributes> attributes,
                                     const std::optional<std::string>& prefix) {
    if (!attributes || !prefix || attributes->empty())
        return attributes;
    std::string dotted = *prefix;
    // "net" and "net." both give "net.".
    if (dotted.empty() || dotted.back() != '.')
        dotted += '.';
    Attributes result;
    for (auto& [key, value] : *attributes) {
        // "net.status" overwrites whatever is there while "status" only fills a gap, so the
        // outcome does not depend on the order of iteration.
        if (key.starts_with(dotted))
            result.insert_or_assign(key, std::move(value));
        else
            result.try_emplace(dotted + key, std::move(value));
    }
    return result;
}

} // namespace vtr
