#pragma once

#include "CoreToolbelt/ViewTemplate.h"
#include "DeepLinks/DeepLinks.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

namespace vtr {

/// Where the personalization page scrolls to.
enum class PersonalizationScrollTarget { memory, memoryToggle, referenceChatHistory };

/// A single setting a settings screen can open at.
enum class SettingType { accentColor, colorScheme };

/// A page, section or item a settings screen can be opened at. Equal when the case and the payload
/// are (an absent optional payload equals only an absent one).
struct SettingsDestination {
    struct Personalization {
        std::optional<PersonalizationScrollTarget> target;
        friend bool operator==(const Personalization&, const Personalization&) = default;
    };
    struct TrustedContact {
        std::optional<TrustedContactDeepLink> link;
        friend bool operator==(const TrustedContact&, const TrustedContact&) = default;
    };
    struct Orders {
        std::optional<std::string> orderID;
        friend bool operator==(const Orders&, const Orders&) = default;
    };
    struct Connectors {
        std::optional<std::string> connectorID;
        friend bool operator==(const Connectors&, const Connectors&) = default;
    };
    struct Setting {
        SettingType type;
        friend bool operator==(const Setting&, const Setting&) = default;
    };
    struct Memory {
        friend bool operator==(const Memory&, const Memory&) = default;
    };
    struct Notifications {
        friend bool operator==(const Notifications&, const Notifications&) = default;
    };
    struct DataControls {
        friend bool operator==(const DataControls&, const DataControls&) = default;
    };
    struct AppPairing {
        friend bool operator==(const AppPairing&, const AppPairing&) = default;
    };
    struct AdsControls {
        friend bool operator==(const AdsControls&, const AdsControls&) = default;
    };
    using Case = std::variant<Personalization, TrustedContact, Orders, Connectors, Setting, Memory,
                              Notifications, DataControls, AppPairing, AdsControls>;

    Case destination;
    friend bool operator==(const SettingsDestination&, const SettingsDestination&) = default;
};

/// What a settings screen's view model does: open at a destination (none: the top).
class SettingsScreenViewModelProtocol {
public:
    virtual ~SettingsScreenViewModelProtocol() = default;
    virtual void open(const std::optional<SettingsDestination>& destination) = 0;
};

/// The settings screen's template: made from where to open, with no view parameters.
struct SettingsScreenTemplate {
    SettingsScreenTemplate() = delete;

    struct ViewModelParams {
        std::optional<SettingsDestination> destination;
    };
    using ViewParams = std::tuple<>;
    using ViewModelProtocol = std::shared_ptr<SettingsScreenViewModelProtocol>;
};
static_assert(ViewTemplate<SettingsScreenTemplate>);

/// Supplies the maker of settings-screen view models.
class SettingsScreenBuilderProviding {
public:
    using Builder = std::function<std::shared_ptr<SettingsScreenViewModelProtocol>(
        const SettingsScreenTemplate::ViewModelParams&)>;

    virtual ~SettingsScreenBuilderProviding() = default;
    virtual Builder settingsScreenBuilder() const = 0;
};

} // namespace vtr
