#pragma once

#include "Platform/Foundation/NSObject.h"

#include <memory>

namespace platform::ui {

class Event;
class PreviewPanel;

/// Something that takes events: a view, a view controller, a window. An event a responder does not
/// handle goes to its next responder; at the end of the chain it is dropped. A view's next
/// responder is its superview unless set otherwise (a view controller puts itself in between).
///
/// Made with make_shared; the chain is held weakly.
class Responder : public virtual NSObject, public std::enable_shared_from_this<Responder> {
public:
    ~Responder() override = default;

    std::shared_ptr<Responder> nextResponder() const { return nextResponder_.lock(); }
    void setNextResponder(const std::shared_ptr<Responder>& next) { nextResponder_ = next; }

    virtual bool acceptsFirstResponder() const { return false; }
    /// Asked before the window makes this the first responder; false keeps the old one.
    virtual bool becomeFirstResponder() { return true; }
    /// Asked before the window moves the first responder elsewhere; false keeps this one.
    virtual bool resignFirstResponder() { return true; }

    // Each handler passes the event on to the next responder unless overridden.
    virtual void mouseDown(const Event& event);
    virtual void mouseDragged(const Event& event);
    virtual void mouseUp(const Event& event);
    virtual void rightMouseDown(const Event& event);
    virtual void rightMouseDragged(const Event& event);
    virtual void rightMouseUp(const Event& event);
    virtual void otherMouseDown(const Event& event);
    virtual void otherMouseDragged(const Event& event);
    virtual void otherMouseUp(const Event& event);
    virtual void mouseMoved(const Event& event);
    virtual void mouseEntered(const Event& event);
    virtual void mouseExited(const Event& event);
    virtual void scrollWheel(const Event& event);
    virtual void keyDown(const Event& event);
    virtual void keyUp(const Event& event);
    virtual void flagsChanged(const Event& event);
    virtual void magnify(const Event& event);

    // The preview panel looks along the key window's responder chain for the first responder that
    // accepts to control it, and tells it when its control begins and ends.
    virtual bool acceptsPreviewPanelControl(PreviewPanel& panel) {
        (void)panel;
        return false;
    }
    virtual void beginPreviewPanelControl(PreviewPanel& panel) { (void)panel; }
    virtual void endPreviewPanelControl(PreviewPanel& panel) { (void)panel; }

    /// Hands `event` to the handler its type names; the window's dispatch goes through here.
    void dispatch(const Event& event);

private:
    std::weak_ptr<Responder> nextResponder_;
};

} // namespace platform::ui
