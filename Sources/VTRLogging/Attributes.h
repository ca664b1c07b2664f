#pragma once

#include "VTRLogging/AnyAttributeValue.h"

#include <map>
#include <optional>
#include <string>

namespace vtr {

/// One attribute value. The record path never inspects it; back-ends describe or encode it.
using AttributeValue = AnyAttributeValue;

/// The attribute dictionary of records, contexts and back-ends.
using Attributes = std::map<std::string, AttributeValue>;

/// Namespaces attribute keys: `prefix` and one "." go before every key that does not already
/// start with them ("net" turns {status, net.retry} into {net.status, net.retry}; an empty prefix
/// gives ".status"). Absent attributes, an absent prefix or an empty dictionary come back as they
/// are. When a key and its prefixed form are both present, the value given under the prefixed key
/// wins.
/// A copy without the entries whose value is an absent optional.
Attributes removingOptionalValues(const Attributes& attributes);

std::optional<Attributes> namespaced(std::optional<Attributes> attributes,
                                     const std::optional<std::string>& prefix);

} // namespace vtr
