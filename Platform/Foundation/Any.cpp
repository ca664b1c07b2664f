#include "Platform/Foundation/Any.h"

#include "Platform/Foundation/Hasher.h"

namespace platform {

Any::Any() : Any(EmptyTuple{}) {}

std::size_t Any::hashValue() const {
    // The stored type takes part, so equal bits of different types hash apart.
    return hashValues(box_->type().hash_code(), box_->hash());
}

bool operator==(const Any& a, const Any& b) {
    if (a.box_ == b.box_)
        return a.box_->isEquatable();
    return a.type() == b.type() && a.box_->equals(*b.box_);
}

bool Any::isEqual(const Any& other) const {
    if (!isEquatable())
        return false;
    // Cast `other` to this type: look through its present optionals until the type matches.
    std::optional<Any> candidate = other;
    while (candidate && candidate->type() != type())
        candidate = candidate->unwrapped();
    if (candidate)
        return box_->equals(*candidate->box_);
    // A bare value casts to an optional of its own type: compare with this optional's payload.
    if (const std::type_info* wrapped = box_->optionalWrappedType()) {
        candidate = other;
        while (candidate && candidate->type() != *wrapped)
            candidate = candidate->unwrapped();
        if (!candidate)
            return false;
        auto payload = unwrapped();
        return payload && payload->box_->equals(*candidate->box_);
    }
    return false;
}

std::optional<Any> Any::fullyUnwrapped() const {
    std::optional<Any> current = *this;
    while (current && current->isOptional())
        current = current->unwrapped();
    return current;
}

} // namespace platform
