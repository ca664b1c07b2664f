#pragma once

#include "Platform/AppKit/Workspace.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"

#include <functional>
#include <memory>
#include <optional>

namespace vtr {

/// What opens a URL with an application of the user's (the workspace's URL opening). The
/// completion runs once, on any thread, with the application that took the URL or with an error.
class URLOpeningService {
public:
    using Completion = std::function<void(std::optional<platform::appkit::RunningApplication> application,
                                          std::shared_ptr<const platform::Error> error)>;

    virtual ~URLOpeningService() = default;
    virtual void open(const platform::URL& url, const platform::appkit::OpenConfiguration& configuration,
                      Completion completion) = 0;
};

/// The service `open` uses unless given one. It opens nothing: every URL completes with no
/// application, so that nothing in the kits hands URLs to the desktop behind the caller's back.
URLOpeningService& defaultURLOpeningService();

/// Opens `url` through `service` with a default configuration and waits for its completion: true
/// exactly when an application took the URL and no error was reported. Every failure is false; the
/// error itself is not passed on. The caller continues on its own executor.
platform::Awaitable<bool> open(const platform::URL& url,
                               URLOpeningService& service = defaultURLOpeningService());

} // namespace vtr
