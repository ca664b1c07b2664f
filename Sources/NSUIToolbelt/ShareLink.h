#pragma once

#include "Platform/Foundation/Any.h"
#include "Platform/Foundation/URL.h"
#include "Platform/UI/Declarative/Core/AnyView.h"
#include "Platform/UI/Declarative/Core/State.h"
#include "Platform/UI/Graphics/Image.h"
#include "Platform/UI/Representable/Representable.h"
#include "Platform/UI/Sharing/SharingServicePicker.h"
#include "Platform/UI/Views/View.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui::declarative {
class ViewContext;
}

namespace vtr {

/// Drives the sharing-service picker of an invisible source view from a presentation flag: the flag
/// turning true opens one picker (never a second while one is live), false closes it; a choice or a
/// dismissal sets the flag false. The picker lists the proposed services followed by the extra
/// ones. The system keeps the picker alive while it is shown; the coordinator only refers to it.
class SharingServicePickerCoordinator final
    : public platform::ui::SharingServicePickerDelegate,
      public std::enable_shared_from_this<SharingServicePickerCoordinator> {
public:
    SharingServicePickerCoordinator(
        std::weak_ptr<platform::ui::View> sourceView, std::vector<platform::Any> items,
        std::vector<std::shared_ptr<platform::ui::SharingService>> extraSharingServices,
        platform::ui::declarative::Binding<bool> isPresenting,
        std::weak_ptr<platform::ui::SharingServicePicker> sharingPicker = {})
        : sourceView(std::move(sourceView)), items(std::move(items)),
          extraSharingServices(std::move(extraSharingServices)), isPresenting(std::move(isPresenting)),
          sharingPicker(std::move(sharingPicker)) {}

    std::weak_ptr<platform::ui::View> sourceView;
    std::vector<platform::Any> items;
    std::vector<std::shared_ptr<platform::ui::SharingService>> extraSharingServices;
    platform::ui::declarative::Binding<bool> isPresenting;
    std::weak_ptr<platform::ui::SharingServicePicker> sharingPicker;

    /// Shows the picker at the source view's bounds (its minimum-Y edge) or closes it.
    void updatePresentation(bool presenting);

    std::vector<std::shared_ptr<platform::ui::SharingService>>
    sharingServicesForItems(platform::ui::SharingServicePicker& picker,
                            const std::vector<platform::Any>& items,
                            std::vector<std::shared_ptr<platform::ui::SharingService>> proposed) override;
    void didChooseSharingService(platform::ui::SharingServicePicker& picker,
                                 const std::shared_ptr<platform::ui::SharingService>& service) override;
};

/// An invisible view placed behind a control, from which the sharing-service picker is shown.
struct SharingServiceInvisiblePickerPresentationSourceView final
    : platform::ui::ViewRepresentable<platform::ui::View, SharingServicePickerCoordinator> {
    SharingServiceInvisiblePickerPresentationSourceView(
        platform::ui::declarative::Binding<bool> isPresenting, std::vector<platform::Any> items,
        std::vector<std::shared_ptr<platform::ui::SharingService>> extraSharingServices)
        : isPresenting(std::move(isPresenting)), items(std::move(items)),
          extraSharingServices(std::move(extraSharingServices)) {}

    platform::ui::declarative::Binding<bool> isPresenting;
    std::vector<platform::Any> items;
    std::vector<std::shared_ptr<platform::ui::SharingService>> extraSharingServices;

    std::shared_ptr<SharingServicePickerCoordinator> makeCoordinator() const override;
    std::shared_ptr<platform::ui::View> makeView(Context& context) const override;
    /// Hands the view and the current items to the coordinator, then presents or closes.
    void updateView(platform::ui::View& view, Context& context) const override;
};

/// A button showing `label` that opens the sharing-service picker for `url`, with a "Copy link"
/// service after the proposed ones that puts the URL's address on the general pasteboard as text.
struct PlatformAgnosticShareLink {
    platform::URL url;
    /// Not shown by this platform's picker.
    std::optional<std::string> previewTitle;
    platform::ui::Image copyIcon;
    platform::ui::declarative::AnyView label;

    platform::ui::declarative::AnyView body(platform::ui::declarative::ViewContext& context) const;
};

} // namespace vtr
