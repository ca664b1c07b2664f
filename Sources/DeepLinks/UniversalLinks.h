/*
 * Value types that hold what a universal link asks for; nothing here parses a link or opens a
 * screen. A link with several targets holds a variant with one struct per target, so a target
 * carries only its own fields. Equality is defaulted throughout, so a field added later takes part
 * in it without further code.
 */
#pragma once

// The destinations the maker's apps open at from a universal link. Declarations only.

#include "Platform/Coding/RawValueEnum.h"
#include "Platform/Foundation/Hasher.h"

#include <optional>
#include <string>
#include <variant>

namespace vtr {

struct AnnouncementUniversalLink {
    enum class Slug { personalityOnboarding };
    friend constexpr auto codingRawValues(Slug) {
        // The raw string is spelled out apart from the enumerator, so renaming the enumerator
        // leaves the coded value as it is.
        return platform::coding::rawValues(std::pair{Slug::personalityOnboarding, "personality_onboarding"});
    }

    Slug slug = Slug::personalityOnboarding;
    friend bool operator==(const AnnouncementUniversalLink&, const AnnouncementUniversalLink&) = default;
    // Covers the only field, so equal links hash alike.
    std::size_t hashValue() const { return platform::hashValue(slug); }
};

struct AppDirectoryUniversalLink {
    struct AppDetails {
        std::string connectorID;
        friend bool operator==(const AppDetails&, const AppDetails&) = default;
    };
    struct AppConnect {
        std::string connectorID;
        friend bool operator==(const AppConnect&, const AppConnect&) = default;
    };
    struct Directory {
        friend bool operator==(const Directory&, const Directory&) = default;
    };
    using Destination = std::variant<AppDetails, AppConnect, Directory>;

    // The variant compares the alternative before its fields: details and connect for the same
    // connector are unequal. Default construction picks the first alternative, details with an
    // empty connector ID, not the directory.
    Destination destination;
    std::string path;
    friend bool operator==(const AppDirectoryUniversalLink&, const AppDirectoryUniversalLink&) = default;
};

// Carries no data, so two values are always equal; the type itself is the message.
struct CfcVerificationUniversalLink {
    friend bool operator==(const CfcVerificationUniversalLink&,
                           const CfcVerificationUniversalLink&) = default;
};

/// Where a login hint came from.
enum class LoginHintSource { email, loginHint };

struct ContinueRegistrationUniversalLink {
    std::string loginHint;
    // Takes part in equality: the same hint text from the two sources makes two different links.
    LoginHintSource loginHintSource = LoginHintSource::email;
    std::optional<std::string> connection;
    friend bool operator==(const ContinueRegistrationUniversalLink&,
                           const ContinueRegistrationUniversalLink&) = default;
};

struct FamilySettingsUniversalLink {
    friend bool operator==(const FamilySettingsUniversalLink&, const FamilySettingsUniversalLink&) = default;
};

struct HmpVerificationUniversalLink {
    friend bool operator==(const HmpVerificationUniversalLink&,
                           const HmpVerificationUniversalLink&) = default;
};

struct ImageGenUniversalLink {
    friend bool operator==(const ImageGenUniversalLink&, const ImageGenUniversalLink&) = default;
};

struct ShoppingHomeUniversalLink {
    friend bool operator==(const ShoppingHomeUniversalLink&, const ShoppingHomeUniversalLink&) = default;
};

struct SettingsUniversalLink {
    struct Connectors {
        std::optional<std::string> connectorID;
        friend bool operator==(const Connectors&, const Connectors&) = default;
    };
    struct Personalization {
        friend bool operator==(const Personalization&, const Personalization&) = default;
    };
    struct Notifications {
        friend bool operator==(const Notifications&, const Notifications&) = default;
    };
    struct Advertising {
        friend bool operator==(const Advertising&, const Advertising&) = default;
    };
    using Destination = std::variant<Connectors, Personalization, Notifications, Advertising>;

    // An absent destination differs from connectors without a connector ID, which still selects
    // the connectors alternative.
    std::optional<Destination> destination;
    friend bool operator==(const SettingsUniversalLink&, const SettingsUniversalLink&) = default;
};

struct SettingsDeepLink {
    // Shares the universal link's variant, so an alternative added there appears here too, though
    // the two link types stay distinct.
    std::optional<SettingsUniversalLink::Destination> destination;
    friend bool operator==(const SettingsDeepLink&, const SettingsDeepLink&) = default;
};

} // namespace vtr
