#pragma once

#include "AppKitToolbelt/PlatformAgnosticRepresentable.h"

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Events/Event.h"
#include "Platform/UI/Views/View.h"

#include <functional>
#include <memory>

namespace vtr {

/// Hands raw mouse-button events to closures. A left or right press or release goes to its closure
/// when there is one, else to the base view's handler (so the base's own behaviour, such as a
/// context menu, still happens); another button's goes to the middle closures only for button
/// number 2. Draws nothing.
class ClickableView : public platform::ui::View {
public:
    using Handler = std::function<void(const platform::ui::Event&)>;
    /// The six closures, by button and phase. A nested scope: `rightMouseDown` and `rightMouseUp`
    /// are also the view's handler names.
    struct Handlers {
        Handler leftMouseDown;
        Handler leftMouseUp;
        Handler rightMouseDown;
        Handler rightMouseUp;
        Handler middleMouseDown;
        Handler middleMouseUp;
    };

    explicit ClickableView(Handlers handlers) : handlers(std::move(handlers)) {}

    static constexpr int middleButtonNumber = 2;

    Handlers handlers;

    void mouseDown(const platform::ui::Event& event) override;
    void mouseUp(const platform::ui::Event& event) override;
    void rightMouseDown(const platform::ui::Event& event) override;
    void rightMouseUp(const platform::ui::Event& event) override;
    void otherMouseDown(const platform::ui::Event& event) override;
    void otherMouseUp(const platform::ui::Event& event) override;
};

/// Places a `ClickableView` in declarative content; every update replaces all six closures.
struct ClickableViewRepresentable : PlatformAgnosticViewRepresentable<ClickableView> {
    explicit ClickableViewRepresentable(ClickableView::Handlers handlers) : handlers(std::move(handlers)) {}
    ClickableView::Handlers handlers;

    std::shared_ptr<ClickableView> makeView(Context&) const override {
        return std::make_shared<ClickableView>(handlers);
    }
    void updateView(ClickableView& view, Context&) const override { view.handlers = handlers; }
};

/// Lays a click catcher with the given closures over `view` (empty ones leave the events alone).
platform::ui::declarative::AnyView onClick(const platform::ui::declarative::AnyView& view,
                                           ClickableView::Handlers handlers);

} // namespace vtr
