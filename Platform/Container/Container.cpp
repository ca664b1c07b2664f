/*
 * Resolves named, type-erased objects under one recursive mutex. An override takes precedence over
 * the caller's own factory, and a singleton's object is kept until `reset` or a new override drops
 * it.
 */
#include "Platform/Container/Container.h"

#include <stdexcept>

namespace platform {

Container& Container::shared() {
    static Container container;
    return container;
}

void Container::reset() {
    std::lock_guard guard(mutex_);
    entries_.clear();
}

std::shared_ptr<void> Container::resolve(const std::string& name, std::type_index type, Scope scope,
                                         const std::function<std::shared_ptr<void>()>& make) {
    std::lock_guard guard(mutex_);
    auto& entry = entries_[name];
    if (entry.type == typeid(void))
        entry.type = type;
    // A fresh entry took the first caller's type just above, so a later caller with another type
    // fails here, before `Factory` casts the object to the wrong one.
    if (entry.type != type)
        throw std::logic_error("container entry '" + name + "' resolved as two types");
    if (scope == Scope::singleton && entry.singleton)
        return entry.singleton;
    // The factory may resolve further entries and make the map rehash; `entry` survives that,
    // because an `unordered_map` keeps references to its elements.
    auto object = entry.override ? entry.override() : make();
    if (scope == Scope::singleton)
        entry.singleton = object;
    return object;
}

void Container::setOverride(const std::string& name, std::type_index type,
                            std::function<std::shared_ptr<void>()> make) {
    std::lock_guard guard(mutex_);
    auto& entry = entries_[name];
    entry.type = type;
    entry.override = std::move(make);
    entry.singleton.reset();
}

} // namespace platform
