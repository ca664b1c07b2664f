/*
 * Keeps one optional version for the whole process behind a lock; while set, it replaces
 * platformLevel in each query.
 */
#include "Platform/Foundation/OperatingSystemVersion.h"

#include "Platform/Foundation/Locked.h"

namespace platform {

namespace {
Locked<std::optional<OperatingSystemVersion>>& overrideSlot() {
    // Built on first use, so static initialisers elsewhere can call in.
    static Locked<std::optional<OperatingSystemVersion>> slot;
    return slot;
}
} // namespace

OperatingSystemVersion ProcessInfo::operatingSystemVersion() {
    return overrideSlot().load().value_or(platformLevel);
}

void ProcessInfo::setOperatingSystemVersion(std::optional<OperatingSystemVersion> version) {
    overrideSlot().store(version);
}

} // namespace platform
