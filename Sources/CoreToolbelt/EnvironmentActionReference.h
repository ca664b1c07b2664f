#pragma once

#include "Platform/Foundation/UUID.h"

namespace vtr {

/// An action reference with value-like equality: two enabled references are equal when their
/// ids are, whatever actions they carry; a disabled one is unequal to everything, itself included,
/// so an observer always sees a change.
class EnvironmentActionReference {
public:
    virtual ~EnvironmentActionReference() = default;
    virtual bool environmentActionReferenceEnabled() const = 0;
    virtual platform::UUID id() const = 0;

    friend bool operator==(const EnvironmentActionReference& a, const EnvironmentActionReference& b) {
        if (a.environmentActionReferenceEnabled() != b.environmentActionReferenceEnabled())
            return false;
        if (!a.environmentActionReferenceEnabled())
            return false;
        return a.id() == b.id();
    }
};

} // namespace vtr
