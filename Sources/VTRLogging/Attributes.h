#pragma once

#include "Platform/Foundation/Any.h"

#include <map>
#include <optional>
#include <string>

namespace vtr {

/// One attribute value: any copyable value, immutable and shared by copies, so it may cross
/// threads. The record path never inspects it; back-ends describe or encode it.
using AttributeValue = platform::Any;

/// The attribute dictionary of records, contexts and back-ends.
using Attributes = std::map<std::string, AttributeValue>;

/// Namespaces attribute keys: `prefix` and one "." go before every key that does not already
/// start with them ("net" turns {status, net.retry} into {net.status, net.retry}; an empty prefix
/// gives ".status"). Absent attributes, an absent prefix or an empty dictionary come back as they
/// are. When a key and its prefixed form are both present, the value given under the prefixed key
/// wins.
std::optional<Attributes> namespaced(std::optional<Attributes> attributes, const std::optional<std::string>& prefix);

} // namespace vtr
