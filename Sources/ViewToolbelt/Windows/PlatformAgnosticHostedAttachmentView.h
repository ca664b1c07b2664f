#pragma once

#include "Platform/UI/Declarative/Hosting/HostingView.h"
#include "Platform/UI/Views/View.h"

#include <memory>
#include <optional>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// Hosts declarative content as a transparent subview of a platform view tree. Its intrinsic size
/// is the content's fitting size, measured once per layout pass and invalidated only when the
/// measurement changes; the arrow cursor shows over it.
class PlatformAgnosticHostedAttachmentView : public platform::ui::View {
public:
    /// A view hosting `rootView`, with a zero frame: only the content decides the size.
    static std::shared_ptr<PlatformAgnosticHostedAttachmentView> make(declarative::AnyView rootView);

    struct Token; // only `make` builds one: the view is complete only once it is shared
    PlatformAgnosticHostedAttachmentView(const Token&, declarative::AnyView rootView);

    /// Hosts the content; its view is the only subview.
    const std::shared_ptr<declarative::HostingController> hostingController;
    /// The last measured fitting size of the content; none until first measured.
    const std::optional<platform::ui::Size>& cachedIntrinsicContentSize() const {
        return cachedIntrinsicContentSize_;
    }

    platform::ui::Size intrinsicContentSize() const override;

protected:
    void layout() override;
    void resetCursorRects() override;

private:
    void addContent();
    declarative::HostingView& hostingView() const { return hostingController->hostingView(); }

    // Filled by the first measurement, which a const size query may make.
    mutable std::optional<platform::ui::Size> cachedIntrinsicContentSize_;
};

} // namespace vtr
