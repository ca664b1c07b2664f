#pragma once

#include "AppKitToolbelt/CollectionViewCells.h"

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Declarative/Hosting/HostingView.h"

#include <cmath>
#include <memory>
#include <optional>

namespace vtr {

/// How a hosting controller derives its view's size limits from its content.
enum HostingSizingOptions : unsigned {
    hostingMinSize = 1U << 0,
    hostingIntrinsicContentSize = 1U << 1,
    hostingMaxSize = 1U << 2
};

/// Content framed to the full available width with `background` behind it, the background reaching
/// into the safe areas on every edge.
template <typename Content, typename Background>
struct WrappedContentView {
    Content content;
    Background background;

    platform::ui::declarative::AnyView body(platform::ui::declarative::ViewContext&) const {
        using platform::ui::declarative::AnyView;
        AnyView::FrameBounds bounds;
        bounds.maxWidth = INFINITY;
        return AnyView(content).frame(bounds).background(AnyView(background).ignoresSafeArea(),
                                                         platform::ui::Alignment::center());
    }
};

/// The size of `graph`'s content for `proposal`, after bringing the tree up to date.
inline platform::ui::Size fittingSize(platform::ui::declarative::ViewGraph& graph,
                                      platform::ui::Size proposal) {
    graph.update();
    return graph.root().sizeThatFits({proposal.width, proposal.height});
}

/// A hosting controller that knows the type of its root view, so that content of that type can be
/// updated in place.
template <typename Root>
class HostingControllerOf : public platform::ui::declarative::HostingController {
public:
    explicit HostingControllerOf(Root root)
        : HostingController(platform::ui::declarative::AnyView(root)), rootView_(std::move(root)) {}

    const Root& rootView() const { return rootView_; }
    void setRootView(Root root) {
        rootView_ = std::move(root);
        hostingView().setRootView(platform::ui::declarative::AnyView(rootView_));
    }
    platform::ui::Size sizeThatFits(platform::ui::Size proposal) {
        return fittingSize(hostingView().graph(), proposal);
    }

    unsigned sizingOptions = hostingIntrinsicContentSize;

private:
    Root rootView_;
};

/// A hosting view that knows the type of its root view.
template <typename Root>
class HostingViewOf : public platform::ui::declarative::HostingView {
public:
    static std::shared_ptr<HostingViewOf> make(Root root) {
        auto view = std::make_shared<HostingViewOf>(std::move(root));
        view->graph().setHostView(view);
        return view;
    }
    explicit HostingViewOf(Root root)
        : HostingView(platform::ui::declarative::AnyView(root), {}), rootView_(std::move(root)) {}

    const Root& rootView() const { return rootView_; }
    void setRootView(Root root) {
        rootView_ = std::move(root);
        HostingView::setRootView(platform::ui::declarative::AnyView(rootView_));
    }

    unsigned sizingOptions = hostingIntrinsicContentSize;

private:
    Root rootView_;
};

/// A cell's content as declarative views: made as a hosting controller of the wrapped content,
/// updated in place when the cell holds a hosting controller of exactly that content type.
template <typename Content, typename Background = platform::ui::declarative::AnyView>
struct PlatformAgnosticHostingConfiguration final
    : PlatformAgnosticContentConfigurationType<platform::ui::ViewController> {
    using Root = WrappedContentView<Content, Background>;
    using Controller = HostingControllerOf<Root>;

    PlatformAgnosticHostingConfiguration(Content content, Background background = {})
        : content(std::move(content)), background(std::move(background)) {}

    Content content;
    Background background;

    std::shared_ptr<platform::ui::ViewController> makeContentView() const override {
        auto controller = std::make_shared<Controller>(Root{content, background});
        controller->sizingOptions = hostingMinSize | hostingMaxSize;
        return controller;
    }
    bool updateContentView(platform::ui::ViewController& existing) const override {
        auto* controller = dynamic_cast<Controller*>(&existing);
        if (!controller) {
            return false;
        }
        controller->setRootView(Root{content, background});
        return true;
    }
    std::optional<platform::ui::Size> sizeThatFits(platform::ui::Size proposal,
                                                   platform::ui::ViewController& existing) const override {
        auto* controller = dynamic_cast<Controller*>(&existing);
        return controller ? std::optional(controller->sizeThatFits(proposal)) : std::nullopt;
    }
};

/// The same for a supplementary view: a hosting view, measured through a temporary controller of its
/// current root view.
template <typename Content, typename Background = platform::ui::declarative::AnyView>
struct PlatformAgnosticHostingViewConfiguration final
    : PlatformAgnosticContentConfigurationType<platform::ui::View> {
    using Root = WrappedContentView<Content, Background>;
    using Hosting = HostingViewOf<Root>;

    PlatformAgnosticHostingViewConfiguration(Content content, Background background = {})
        : content(std::move(content)), background(std::move(background)) {}

    Content content;
    Background background;

    std::shared_ptr<platform::ui::View> makeContentView() const override {
        auto view = Hosting::make(Root{content, background});
        view->sizingOptions = hostingMinSize | hostingMaxSize;
        return view;
    }
    bool updateContentView(platform::ui::View& existing) const override {
        auto* view = dynamic_cast<Hosting*>(&existing);
        if (!view) {
            return false;
        }
        view->setRootView(Root{content, background});
        return true;
    }
    std::optional<platform::ui::Size> sizeThatFits(platform::ui::Size proposal,
                                                   platform::ui::View& existing) const override {
        auto* view = dynamic_cast<Hosting*>(&existing);
        if (!view) {
            return std::nullopt;
        }
        auto measuring = std::make_shared<HostingControllerOf<Root>>(view->rootView());
        return measuring->sizeThatFits(proposal);
    }
};

} // namespace vtr
