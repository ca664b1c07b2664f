/*
 * A click on the button sets a boolean state, and that one binding is shared by the button, the
 * hidden source view and the coordinator. When the hidden view updates, it copies its current
 * settings into the coordinator and then passes it the flag, which opens or closes the picker. The
 * picker reports back through the coordinator as its delegate, and the coordinator clears the
 * flag, so the next click is a fresh change to true.
 */
#include "NSUIToolbelt/ShareLink.h"

#include "AppKitToolbelt/PasteboardReaders.h"
#include "Localization/Localized.h"

#include "Platform/UI/Declarative/Declarative.h"

namespace vtr {

using platform::ui::SharingService;
using platform::ui::SharingServicePicker;

void SharingServicePickerCoordinator::updatePresentation(bool presenting) {
    if (presenting) {
        // Updates can arrive while the flag is still true, so this check makes repeated calls with
        // true harmless.
        if (sharingPicker.lock()) {
            return; // one picker at a time
        }
        auto source = sourceView.lock();
        // The flag stays true here, so a later update that has a live view can still open the
        // picker.
        if (!source) {
            return;
        }
        auto picker = std::make_shared<SharingServicePicker>(items);
        // The member is weak, so the local pointer is what keeps the picker alive until show has
        // been called.
        sharingPicker = picker;
        // shared_from_this needs a coordinator owned by a shared_ptr, as makeCoordinator creates
        // it. The delegate is set before show so that it is in place when the picker asks for its
        // services.
        picker->delegate = shared_from_this();
        picker->show(source->bounds(), source, platform::ui::Edge::bottom);
        return;
    }
    if (auto picker = sharingPicker.lock()) {
        picker->close();
    }
    sharingPicker.reset();
}

std::vector<std::shared_ptr<SharingService>> SharingServicePickerCoordinator::sharingServicesForItems(
    SharingServicePicker&, const std::vector<platform::Any>&,
    std::vector<std::shared_ptr<SharingService>> proposed) {
    // Two proposed services and one extra give a list of three, with the extra last.
    proposed.insert(proposed.end(), extraSharingServices.begin(), extraSharingServices.end());
    return proposed;
}

void SharingServicePickerCoordinator::didChooseSharingService(SharingServicePicker&,
                                                              const std::shared_ptr<SharingService>&) {
    // The service is not looked at, so every call ends the presentation the same way.
    isPresenting.set(false);
}

std::shared_ptr<SharingServicePickerCoordinator>
SharingServiceInvisiblePickerPresentationSourceView::makeCoordinator() const {
    // No view exists yet, so the source starts empty and updateView fills it in.
    return std::make_shared<SharingServicePickerCoordinator>(std::weak_ptr<platform::ui::View>(), items,
                                                             extraSharingServices, isPresenting);
}

std::shared_ptr<platform::ui::View>
SharingServiceInvisiblePickerPresentationSourceView::makeView(Context&) const {
    return std::make_shared<platform::ui::View>();
}

void SharingServiceInvisiblePickerPresentationSourceView::updateView(platform::ui::View& view,
                                                                     Context& context) const {
    auto& coordinator = *context.coordinator;
    // This must come before updatePresentation, which returns without showing anything if the
    // source view is empty.
    coordinator.sourceView = std::static_pointer_cast<platform::ui::View>(view.shared_from_this());
    coordinator.items = items;
    coordinator.extraSharingServices = extraSharingServices;
    coordinator.updatePresentation(isPresenting.get());
}

platform::ui::declarative::AnyView
PlatformAgnosticShareLink::body(platform::ui::declarative::ViewContext& context) const {
    namespace ui = platform::ui::declarative;
    auto presented = context.state<bool>(false).binding();
    // The copy action captures this string by value, so it does not depend on the link struct
    // still existing when it runs.
    const std::string address = url.absoluteString();
    auto copyLink =
        std::make_shared<SharingService>(Localized::Button::copyLink(), copyIcon, std::nullopt, [address] {
            setString(*platform::ui::Pasteboard::general(), address);
        });
    return ui::Button(label, [presented] { presented.set(true); })
        .background(ui::Representable(SharingServiceInvisiblePickerPresentationSourceView(
                        presented, {platform::Any(url)}, {std::move(copyLink)})),
                    platform::ui::Alignment::center());
}

} // namespace vtr
