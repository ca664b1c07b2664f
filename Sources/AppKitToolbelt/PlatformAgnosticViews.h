#pragma once

#include "Platform/UI/Views/ScrollView.h"
#include "Platform/UI/Views/StackView.h"
#include "Platform/UI/Views/ViewController.h"

namespace vtr {

/// A scroll view whose scrolling can be switched off. While off it does not scroll and hands each
/// scroll event, unchanged, to its next responder, so that an enclosing scroll view scrolls instead;
/// without a next responder the event is dropped. The switch takes effect at the next event.
class PlatformAgnosticScrollView : public platform::ui::ScrollView {
public:
    using ScrollView::ScrollView;

    bool isScrollEnabled = true;

    void scrollWheel(const platform::ui::Event& event) override;
};

/// A scroll view the platform may scroll off the main thread.
class ResponsiveScrollingScrollView : public PlatformAgnosticScrollView {
public:
    using PlatformAgnosticScrollView::PlatformAgnosticScrollView;

    bool isCompatibleWithResponsiveScrolling() const override { return true; }
};

/// A stack view that fills its axis with no spacing.
class PlatformAgnosticStackView : public platform::ui::StackView {
public:
    explicit PlatformAgnosticStackView(platform::ui::Rect frame = {}) : StackView(frame) {
        distribution = Distribution::fill;
        spacing = 0;
    }
};

/// A view controller with the other platform's hook names. The platform's appear and layout hooks
/// call them (the appear ones with `animated` true), and each calls the platform's own hook, so a
/// subclass overrides these names and still reaches the platform's behaviour through the base. The
/// platform's disappear hook is not bridged: `viewWillDisappear(bool)` runs only when called.
class PlatformAgnosticBaseViewController : public platform::ui::ViewController {
public:
    using ViewController::viewDidAppear;
    using ViewController::viewWillAppear;
    using ViewController::viewWillDisappear;

    virtual void viewWillAppear(bool animated) {
        (void)animated;
        ViewController::viewWillAppear();
    }
    virtual void viewDidAppear(bool animated) {
        (void)animated;
        ViewController::viewDidAppear();
    }
    virtual void viewWillDisappear(bool animated) {
        (void)animated;
        ViewController::viewWillDisappear();
    }
    virtual void viewWillLayoutSubviews() { ViewController::viewWillLayout(); }
    virtual void viewDidLayoutSubviews() { ViewController::viewDidLayout(); }

    void viewWillAppear() override { viewWillAppear(true); }
    void viewDidAppear() override { viewDidAppear(true); }
    void viewWillLayout() override { viewWillLayoutSubviews(); }
    void viewDidLayout() override { viewDidLayoutSubviews(); }
};

/// The two ways the kits present a view controller.
enum class PresentationMode { modal, independentWindow };

/// The namespace of the kits' accessibility helpers; it declares nothing yet.
struct PlatformAgnosticAccessibility {
    PlatformAgnosticAccessibility() = delete;
};

} // namespace vtr
