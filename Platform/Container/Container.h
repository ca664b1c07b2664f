#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace platform {

/// How long a resolved object lives.
enum class Scope {
    unique,    ///< every resolution makes a new object
    singleton, ///< the first resolution's object is kept for the life of the container
};

/// The process-wide dependency container: named factories with scopes. Modules declare their
/// entries as `Factory<T>` values; tests replace a factory with `Factory<T>::registerOverride`.
class Container {
public:
    static Container& shared();

    /// Forgets every override and every kept singleton (tests).
    void reset();

private:
    template <typename T>
    friend class Factory;

    struct Entry {
        std::type_index type = typeid(void);
        std::function<std::shared_ptr<void>()> override;
        std::shared_ptr<void> singleton;
    };

    std::shared_ptr<void> resolve(const std::string& name, std::type_index type, Scope scope,
                                  const std::function<std::shared_ptr<void>()>& make);
    void setOverride(const std::string& name, std::type_index type,
                     std::function<std::shared_ptr<void>()> make);

    std::recursive_mutex mutex_; // a factory may resolve other entries
    std::unordered_map<std::string, Entry> entries_;
};

/// One named entry of the container: resolving it with `operator()` yields the object.
template <typename T>
class Factory {
public:
    using Make = std::function<std::shared_ptr<T>()>;

    Factory(std::string name, Scope scope, Make make, Container& container = Container::shared())
        : name_(std::move(name)), scope_(scope), make_(std::move(make)), container_(&container) {}

    std::shared_ptr<T> operator()() const {
        auto erased =
            container_->resolve(name_, typeid(T), scope_, [this] { return std::shared_ptr<void>(make_()); });
        return std::static_pointer_cast<T>(erased);
    }

    /// Replaces the factory (and drops a kept singleton) until Container::reset().
    void registerOverride(Make make) const {
        container_->setOverride(name_, typeid(T),
                                [make = std::move(make)] { return std::shared_ptr<void>(make()); });
    }

    const std::string& name() const { return name_; }

private:
    std::string name_;
    Scope scope_;
    Make make_;
    Container* container_;
};

} // namespace platform
