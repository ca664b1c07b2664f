#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/ItemProviders/NSItemProvider.h"
#include "Platform/UniformTypeIdentifiers/UTType.h"

#include <memory>
#include <string>

namespace vtr {

/// Why an item provider gave nothing.
class NSItemProviderAsyncError : public platform::BridgedError {
public:
    enum class Case { noFileRepresentation, noMatchingRepresentation };

    explicit NSItemProviderAsyncError(Case errorCase)
        : BridgedError("FoundationToolbelt.NSItemProviderAsyncError", static_cast<long>(errorCase)),
          case_(errorCase) {}
    Case errorCase() const { return case_; }
    friend bool operator==(const NSItemProviderAsyncError& a, const NSItemProviderAsyncError& b) {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

/// The provider's URL object; `noMatchingRepresentation` when it has none or delivers none with no
/// error of its own.
platform::Awaitable<platform::URL> loadURLRepresentation(std::shared_ptr<platform::NSItemProvider> provider);

/// The first text-conforming representation, in registered order, that converts to a string (a
/// string, attributed text, the UTF-8 text at a URL, or UTF-8 data); `noMatchingRepresentation` when
/// none does.
platform::Awaitable<std::string> loadTextRepresentation(std::shared_ptr<platform::NSItemProvider> provider);

/// A file of the first representation conforming to `type`, moved, before the provider removes it,
/// into a new folder `<temporary directory>/<NEW-UUID>/` under its own name; the caller owns it. A
/// provider file named "." or ".." or with "/" in its name is refused (`noFileRepresentation`).
platform::Awaitable<platform::URL> loadFileRepresentation(std::shared_ptr<platform::NSItemProvider> provider,
                                                          platform::UTType type);

} // namespace vtr
