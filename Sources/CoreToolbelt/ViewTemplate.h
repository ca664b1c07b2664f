#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace vtr {

/// A screen template: what its view model and its view are built from, and the view model type.
template <typename T>
concept ViewTemplate = requires {
    typename T::ViewModelParams;
    typename T::ViewParams;
    typename T::ViewModelProtocol;
};

/// A made view model with the closure that makes its view; identified by the object itself.
/// Make it with std::make_shared and run `make` on the main queue.
template <ViewTemplate Template, typename Content>
class BaseAnyViewModel {
public:
    using Make = std::function<Content(const typename Template::ViewParams&)>;

    BaseAnyViewModel(typename Template::ViewModelProtocol viewModel, Make make)
        : viewModel(std::move(viewModel)), make(std::move(make)) {}
    BaseAnyViewModel(const BaseAnyViewModel&) = delete;
    BaseAnyViewModel& operator=(const BaseAnyViewModel&) = delete;

    typename Template::ViewModelProtocol viewModel;
    Make make;

    const void* identifier() const { return this; }
    const void* id() const { return identifier(); }
    friend bool operator==(const BaseAnyViewModel& a, const BaseAnyViewModel& b) {
        return a.identifier() == b.identifier();
    }
    std::size_t hashValue() const { return std::hash<const void*>{}(identifier()); }
};

/// Makes a view model of `Template` from its parameters (on the main queue).
template <ViewTemplate Template, typename Content>
struct BaseViewBuilder {
    std::function<std::shared_ptr<BaseAnyViewModel<Template, Content>>(
        const typename Template::ViewModelParams&)>
        make;
};

} // namespace vtr
