#pragma once

#include "CoreToolbelt/Reference.h"

#include "Platform/Foundation/UUID.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace vtr {

/// A Reference box held by pointer, as loading states hold their values and errors: copies
/// share the one box, so a box moves between states unchanged, and two boxes are equal (and
/// hash alike) only when their ids are, whatever they hold.
template <typename T>
class SharedReference {
public:
    /// A new box, with a new id.
    explicit SharedReference(T value) : box_(std::make_shared<const Reference<T>>(std::move(value))) {}
    SharedReference(T value, platform::UUID id)
        : box_(std::make_shared<const Reference<T>>(std::move(value), id)) {}

    const platform::UUID& id() const { return box_->id; }
    const T& value() const { return box_->value; }
    const Reference<T>& reference() const { return *box_; }

    friend bool operator==(const SharedReference& a, const SharedReference& b) { return a.id() == b.id(); }
    std::size_t hashValue() const { return id().hashValue(); }

private:
    std::shared_ptr<const Reference<T>> box_;
};

} // namespace vtr
