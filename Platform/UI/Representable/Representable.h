#pragma once

#include "Platform/UI/Geometry/Geometry.h"

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform::ui {

/// What a representable's calls receive: the coordinator its host made once.
template <typename Coordinator>
struct RepresentableContext {
    std::shared_ptr<Coordinator> coordinator;
};

namespace detail {
// The object a representable hosts: its view controller type, else its view type.
template <typename R>
struct HostedType {
    using type = typename R::ViewType;
};
template <typename R>
requires requires {
    typename R::ViewControllerType;
}
struct HostedType<R> {
    using type = typename R::ViewControllerType;
};

template <typename Coordinator>
std::shared_ptr<Coordinator> defaultCoordinator() {
    if constexpr (std::is_default_constructible_v<Coordinator>) {
        return std::make_shared<Coordinator>();
    } else {
        return nullptr;
    }
}
} // namespace detail

/// A declarative value that hosts a view object: the host makes the view once, updates it with the
/// value of every pass and dismantles it when the value leaves the tree. A value is rebuilt each
/// pass; what must last lives in the view or the coordinator.
///
/// `dismantleView` is static: a representable hides it with its own static function to release
/// something (the host calls the one of the concrete type). By default it does nothing, and
/// `sizeThatFits` returns none (the view sizes itself).
template <typename ViewTypeT, typename CoordinatorT = std::monostate>
class ViewRepresentable {
public:
    using ViewType = ViewTypeT;
    using Coordinator = CoordinatorT;
    using Context = RepresentableContext<Coordinator>;

    virtual ~ViewRepresentable() = default;

    /// Made once per host, before the view.
    virtual std::shared_ptr<Coordinator> makeCoordinator() const {
        return detail::defaultCoordinator<Coordinator>();
    }
    virtual std::shared_ptr<ViewType> makeView(Context& context) const = 0;
    virtual void updateView(ViewType& view, Context& context) const = 0;
    virtual std::optional<Size> sizeThatFits(ProposedViewSize proposal, ViewType& view,
                                             Context& context) const {
        (void)proposal, (void)view, (void)context;
        return std::nullopt;
    }
    static void dismantleView(ViewType& view, const std::shared_ptr<Coordinator>& coordinator) {
        (void)view, (void)coordinator;
    }
};

/// The same for a view controller.
template <typename ViewControllerTypeT, typename CoordinatorT = std::monostate>
class ViewControllerRepresentable {
public:
    using ViewControllerType = ViewControllerTypeT;
    using Coordinator = CoordinatorT;
    using Context = RepresentableContext<Coordinator>;

    virtual ~ViewControllerRepresentable() = default;

    virtual std::shared_ptr<Coordinator> makeCoordinator() const {
        return detail::defaultCoordinator<Coordinator>();
    }
    virtual std::shared_ptr<ViewControllerType> makeViewController(Context& context) const = 0;
    virtual void updateViewController(ViewControllerType& viewController, Context& context) const = 0;
    virtual std::optional<Size> sizeThatFits(ProposedViewSize proposal, ViewControllerType& viewController,
                                             Context& context) const {
        (void)proposal, (void)viewController, (void)context;
        return std::nullopt;
    }
    static void dismantleViewController(ViewControllerType& viewController,
                                        const std::shared_ptr<Coordinator>& coordinator) {
        (void)viewController, (void)coordinator;
    }
};

/// Keeps what one representable `R` (a `ViewRepresentable` or `ViewControllerRepresentable`) hosts
/// while it stays in the tree: the first `update` makes the coordinator and then the object, every
/// `update` (the first too) pushes the pass's value into it, and `dismantle` (or destroying the host)
/// hands it to `R`'s static dismantle once.
template <typename R>
class RepresentableHost {
    static constexpr bool hostsController = requires { typename R::ViewControllerType; };

public:
    using Hosted = typename detail::HostedType<R>::type;
    using Coordinator = typename R::Coordinator;

    RepresentableHost() = default;
    RepresentableHost(const RepresentableHost&) = delete;
    RepresentableHost& operator=(const RepresentableHost&) = delete;
    ~RepresentableHost() { dismantle(); }

    void update(const R& representable) {
        if (!hosted_) {
            context_.coordinator = representable.makeCoordinator();
            if constexpr (hostsController) {
                hosted_ = representable.makeViewController(context_);
            } else {
                hosted_ = representable.makeView(context_);
            }
        }
        if constexpr (hostsController) {
            representable.updateViewController(*hosted_, context_);
        } else {
            representable.updateView(*hosted_, context_);
        }
    }

    /// The representable's own size for `proposal`; none before the first update or when it has none.
    std::optional<Size> sizeThatFits(const R& representable, ProposedViewSize proposal) {
        return hosted_ ? representable.sizeThatFits(proposal, *hosted_, context_) : std::nullopt;
    }

    void dismantle() {
        auto hosted = std::exchange(hosted_, nullptr);
        auto coordinator = std::exchange(context_.coordinator, nullptr);
        if (!hosted) {
            return;
        }
        if constexpr (hostsController) {
            R::dismantleViewController(*hosted, coordinator);
        } else {
            R::dismantleView(*hosted, coordinator);
        }
    }

    /// The hosted object, or null before the first update and after dismantling.
    const std::shared_ptr<Hosted>& hosted() const { return hosted_; }
    const std::shared_ptr<Coordinator>& coordinator() const { return context_.coordinator; }

private:
    std::shared_ptr<Hosted> hosted_;
    RepresentableContext<Coordinator> context_;
};

} // namespace platform::ui
