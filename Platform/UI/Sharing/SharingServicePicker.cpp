/*
 * Keeps one list of proposed services and one of open pickers for the whole process, and runs a
 * picker from show to close. Showing fills the picker's own service list and registers it;
 * choosing and dismissing both end in finish, which tells the delegate and then closes. The
 * registry holds strong references, so an open picker lives on without other owners.
 */
#include "Platform/UI/Sharing/SharingServicePicker.h"

#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Views/View.h"

#include <algorithm>

namespace platform::ui {

namespace {
std::vector<std::shared_ptr<SharingService>>& proposedServices() {
    static std::vector<std::shared_ptr<SharingService>> services;
    return services;
}
std::vector<std::shared_ptr<SharingServicePicker>>& shown() {
    static std::vector<std::shared_ptr<SharingServicePicker>> pickers;
    return pickers;
}
} // namespace

void SharingServicePicker::setProposedServices(std::vector<std::shared_ptr<SharingService>> services) {
    preconditionMainThread();
    proposedServices() = std::move(services);
}

std::vector<std::shared_ptr<SharingServicePicker>> SharingServicePicker::shownPickers() {
    preconditionMainThread();
    return shown();
}

void SharingServicePicker::show(Rect rect, const std::shared_ptr<View>& view, Edge preferredEdge) {
    preconditionMainThread();
    auto listener = delegate.lock();
    // The picker stores its own list, so a later change of the proposed services leaves an open
    // menu as it is.
    services_ =
        listener ? listener->sharingServicesForItems(*this, items_, proposedServices()) : proposedServices();
    positioningView_ = view;
    positioningRect_ = rect;
    preferredEdge_ = preferredEdge;
    // Showing an open picker again only updates its services and placement, so it is not
    // registered twice.
    if (!shown_) {
        shown_ = true;
        shown().push_back(shared_from_this());
    }
}

void SharingServicePicker::close() {
    preconditionMainThread();
    if (!shown_) {
        return;
    }
    shown_ = false;
    auto& pickers = shown();
    // Erasing may drop the last reference to this picker: keep it until the call ends.
    auto self = shared_from_this();
    pickers.erase(std::remove(pickers.begin(), pickers.end(), self), pickers.end());
}

void SharingServicePicker::choose(const std::shared_ptr<SharingService>& service) {
    preconditionMainThread();
    if (service) {
        service->perform();
    }
    finish(service);
}

void SharingServicePicker::dismiss() {
    preconditionMainThread();
    finish(nullptr);
}

void SharingServicePicker::finish(const std::shared_ptr<SharingService>& service) {
    auto self = shared_from_this();
    // The delegate is told before the close, so an open picker still counts as shown during the
    // call. If the delegate closes it, the close below does nothing.
    if (auto listener = delegate.lock()) {
        listener->didChooseSharingService(*this, service);
    }
    close();
}

} // namespace platform::ui
