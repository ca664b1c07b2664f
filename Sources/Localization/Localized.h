#pragma once

#include "Localization/SmallStrings.h"

#include <string>

namespace vtr {

/// The fixed user-visible texts, grouped by area of the UI. Each is its English text looked up in
/// the device-language table (the English text is the key and the fallback); it is never
/// formatted, so a "%%" in it stays as it is. Areas without texts of this system are declared
/// empty.
struct Localized {
    Localized() = delete;

    struct Alert {
        Alert() = delete;
        /// "Error"
        static std::string error(SmallStrings& strings = SmallStrings::shared());
    };
    struct Badge {
        Badge() = delete;
    };
    struct Button {
        Button() = delete;
        /// "Retry"
        static std::string retry(SmallStrings& strings = SmallStrings::shared());
        /// "Copy link"
        static std::string copyLink(SmallStrings& strings = SmallStrings::shared());
    };
    struct Camera {
        Camera() = delete;
    };
    struct Convora {
        Convora() = delete;
    };
    struct ColorScheme {
        ColorScheme() = delete;
    };
    struct Colors {
        Colors() = delete;
    };
    struct Connectors {
        Connectors() = delete;
    };
    struct CustomInstructions {
        CustomInstructions() = delete;
    };
    struct DateTimes {
        DateTimes() = delete;
    };
    struct EmailVerification {
        EmailVerification() = delete;
    };
    struct Error {
        Error() = delete;
        /// "The server is overloaded. Please try again later."
        static std::string serverOverloaded(SmallStrings& strings = SmallStrings::shared());
    };
    struct Wexil {
        Wexil() = delete;
    };
    struct Health {
        Health() = delete;
    };
    struct Jobs {
        Jobs() = delete;
    };
    struct Label {
        Label() = delete;
    };
    struct Link {
        Link() = delete;
        /// "Learn more"
        static std::string learnMore(SmallStrings& strings = SmallStrings::shared());
    };
    struct Memory {
        Memory() = delete;
    };
    struct Navigation {
        Navigation() = delete;
    };
    struct Notifications {
        Notifications() = delete;
    };
    struct Onboarding {
        Onboarding() = delete;
    };
    struct Other {
        Other() = delete;
    };
    struct Glimmeric {
        Glimmeric() = delete;
    };
    struct Projects {
        Projects() = delete;
    };
    struct Reasoning {
        Reasoning() = delete;
    };
    struct Sharing {
        Sharing() = delete;
    };
    struct User {
        User() = delete;
    };
    struct Video {
        Video() = delete;
    };
    struct Voice {
        Voice() = delete;
    };
};

} // namespace vtr
