#pragma once

#include "DeviceCore/ApplicationState.h"

#include "Platform/AppKit/Window.h"
#include "Platform/Foundation/NSObject.h"

#include <memory>
#include <vector>

namespace vtr {

/// The application as the state observer sees it. It is the sender of the application's
/// activation notifications.
class ApplicationStateProtocol : public platform::NSObject {
public:
    /// `active` while the application is active, else `inactive(isBecomingActive: false)`.
    virtual ApplicationState applicationState() const = 0;
    virtual std::vector<std::shared_ptr<platform::appkit::Window>> windows() const = 0;

    /// The process's application object. A headless process has no windows and is never active.
    static std::shared_ptr<ApplicationStateProtocol> shared();
};

} // namespace vtr
