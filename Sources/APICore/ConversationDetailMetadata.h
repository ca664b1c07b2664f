/*
 * Describes, as plain data, what the backend reports when it refuses or limits a conversation
 * request. Each struct pairs its members with key names in codingFields, and each enum pairs its
 * cases with wire strings in codingRawValues; the generic coding layer works from these tables.
 * ConversationDetailMetadata is the root that gathers the other structs, and
 * ConversationDetailError carries it in its standard form. Keys are spelled in camel case here,
 * while enum strings are spelled exactly as on the wire.
 */
#pragma once

#include "CodableToolbelt/ResilientCodableEnum.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtr {

/// The actions a refusal may offer the user.
enum class KnownConversationDetailMetadataCallToAction {
    getVondel,
    getZam,
    getSendrel,
    upgradeToZemlo,
    newChat,
    // The wire string is "goto_wrenk", without an underscore between "go" and "to", so it cannot
    // be derived from the case name.
    goToWrenk,
    notifyAdminForCredits,
    // Paired with "try_rimblot", which shares nothing with the case name; the table below is the
    // only link between them.
    enableTutorMode,
    addCredits,
    enablePreciseLocation,
    authenticate,
};

// The parameter is unnamed because only its type matters: it selects the table for this enum. A
// case can be renamed freely, but changing a string changes which backend value it stands for, and
// a new case needs its own pair here.
constexpr auto codingRawValues(KnownConversationDetailMetadataCallToAction) {
    using E = KnownConversationDetailMetadataCallToAction;
    return platform::coding::rawValues(
        std::pair{E::getVondel, "get_vondel"}, std::pair{E::getZam, "get_zam"},
        std::pair{E::getSendrel, "get_sendrel"}, std::pair{E::upgradeToZemlo, "upgrade_to_zemlo"},
        std::pair{E::newChat, "new_chat"}, std::pair{E::goToWrenk, "goto_wrenk"},
        std::pair{E::notifyAdminForCredits, "notify_admin_for_credits"},
        std::pair{E::enableTutorMode, "try_rimblot"}, std::pair{E::addCredits, "add_credits"},
        std::pair{E::enablePreciseLocation, "enable_precise_location"},
        std::pair{E::authenticate, "authenticate"});
}

/// The delta encoding the backend's event streams announce.
enum class KnownStreamEncodingFormat { v1 };

// With a single pair, "v1" is the one format that maps to a known case.
constexpr auto codingRawValues(KnownStreamEncodingFormat) {
    return platform::coding::rawValues(std::pair{KnownStreamEncodingFormat::v1, "v1"});
}

using LenientCallToAction = ResilientCodableEnum<KnownConversationDetailMetadataCallToAction>;

/// The features a refusal may block (`ConversationDetailMetadataBlockedFeature::KnownName`).
enum class ConversationDetailMetadataBlockedFeatureName {
    // Used both for blocked features and for rate-limit progress, so a case added here becomes a
    // known name in both.
    send,
    fileUpload,
    wexilTag,
    reason,
    deepResearch,
    imageGen,
    wandrel
};

// Multi-word names are written with underscores on the wire, such as "file_upload" for fileUpload.
constexpr auto codingRawValues(ConversationDetailMetadataBlockedFeatureName) {
    using E = ConversationDetailMetadataBlockedFeatureName;
    return platform::coding::rawValues(std::pair{E::send, "send"}, std::pair{E::fileUpload, "file_upload"},
                                       std::pair{E::wexilTag, "wexil_tag"}, std::pair{E::reason, "reason"},
                                       std::pair{E::deepResearch, "deep_research"},
                                       std::pair{E::imageGen, "image_gen"}, std::pair{E::wandrel, "wandrel"});
}

/// A banner to show for a refusal.
struct ConversationDetailMetadataBannerInfo {
    // Every member of the banner is optional, so code that shows it must cope with any of them
    // missing, the title included.
    std::optional<platform::Date> resetsAfter;
    std::optional<std::string> title;
    std::optional<std::string> description;
    // Three states are possible: true, false and not stated. Testing the optional itself only
    // tells whether a value was given.
    std::optional<bool> isDismissible;
    // No list and an empty list are different values, and they compare as unequal.
    std::optional<std::vector<LenientCallToAction>> callToAction;
    /// Plain text, not a blocked-feature name.
    std::optional<std::string> name;

    // Ties each key to a member through a member pointer. A new member needs an entry here as
    // well: without one it would still count in operator== but would not be coded.
    static auto codingFields() {
        using platform::coding::field;
        using T = ConversationDetailMetadataBannerInfo;
        return platform::coding::fields(field("resetsAfter", &T::resetsAfter), field("title", &T::title),
                                        field("description", &T::description),
                                        field("isDismissible", &T::isDismissible),
                                        field("callToAction", &T::callToAction), field("name", &T::name));
    }
    friend bool operator==(const ConversationDetailMetadataBannerInfo&,
                           const ConversationDetailMetadataBannerInfo&) = default;
};

/// A feature that is currently blocked.
struct ConversationDetailMetadataBlockedFeature {
    using KnownName = ConversationDetailMetadataBlockedFeatureName;

    // Starts as unknown, so a default-made value does not claim that some particular feature is
    // blocked. Unlike the other members it is not optional.
    ResilientCodableEnum<KnownName> name = ResilientCodableEnum<KnownName>::unknown({});
    std::optional<platform::Date> resetsAfter;
    // Optional so that a limit of 0 stays distinct from no stated limit.
    std::optional<std::int64_t> limit;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> blockReason;
    // The elements use the lenient enum wrapper, which can also hold a value outside the known
    // actions, so readers must handle an unknown one.
    std::optional<std::vector<LenientCallToAction>> callToAction;

    static auto codingFields() {
        using platform::coding::field;
        using T = ConversationDetailMetadataBlockedFeature;
        return platform::coding::fields(
            field("name", &T::name), field("resetsAfter", &T::resetsAfter), field("limit", &T::limit),
            field("title", &T::title), field("description", &T::description),
            field("blockReason", &T::blockReason), field("callToAction", &T::callToAction));
    }
    friend bool operator==(const ConversationDetailMetadataBlockedFeature&,
                           const ConversationDetailMetadataBlockedFeature&) = default;
};

/// A model that hit its limit.
struct ConversationDetailMetadataModelLimit {
    // Tells when this model's limit ends; without it the limit is known but its end is not.
    std::optional<platform::Date> resetsAfter;
    std::optional<std::string> modelSlug;

    static auto codingFields() {
        using platform::coding::field;
        using T = ConversationDetailMetadataModelLimit;
        return platform::coding::fields(field("resetsAfter", &T::resetsAfter),
                                        field("modelSlug", &T::modelSlug));
    }
    friend bool operator==(const ConversationDetailMetadataModelLimit&,
                           const ConversationDetailMetadataModelLimit&) = default;
};

/// Usage left on a rate-limited feature. Its date is "reset_after", not "resets_after".
struct ConversationDetailMetadataRateLimitProgress {
    // Optional here, whereas a blocked feature always has a name, so there are two cases without a
    // usable feature: no name at all and an unknown one.
    std::optional<ResilientCodableEnum<ConversationDetailMetadataBlockedFeatureName>> featureName;
    // 0 means that nothing is left, while an empty optional means that no count was given; test
    // for presence before comparing.
    std::optional<std::int64_t> remaining;
    // Singular "reset", unlike resetsAfter in the other structs. The key below must keep this
    // spelling to match the backend's field.
    std::optional<platform::Date> resetAfter;

    static auto codingFields() {
        using platform::coding::field;
        using T = ConversationDetailMetadataRateLimitProgress;
        return platform::coding::fields(field("featureName", &T::featureName),
                                        field("remaining", &T::remaining),
                                        field("resetAfter", &T::resetAfter));
    }
    friend bool operator==(const ConversationDetailMetadataRateLimitProgress&,
                           const ConversationDetailMetadataRateLimitProgress&) = default;
};

/// What a refused or limited conversation request carries: blocked features, banner, actions,
/// limits. Decoded only, with `APICoding::decoder()`; every list is strict, so one bad element fails
/// the whole object.
struct ConversationDetailMetadata {
    // All members are optional, so an object with none of them set is a valid value that says
    // nothing about the cause of the refusal.
    std::optional<ConversationDetailMetadataBannerInfo> bannerInfo;
    // As the list is strict, one bad entry also costs the enclosing error its standard form:
    // ConversationDetailError::decode then goes on to the remaining forms.
    std::optional<std::vector<ConversationDetailMetadataBlockedFeature>> blockedFeatures;
    std::optional<std::vector<ConversationDetailMetadataModelLimit>> modelLimits;
    std::optional<std::vector<ConversationDetailMetadataRateLimitProgress>> limitsProgress;
    // Kept as plain text like modelSlug above, so the two can be compared directly.
    std::optional<std::string> defaultModelSlug;
    std::optional<std::string> conversationId;

    // The nested structs are listed like plain values; each brings its own codingFields.
    static auto codingFields() {
        using platform::coding::field;
        using T = ConversationDetailMetadata;
        return platform::coding::fields(
            field("bannerInfo", &T::bannerInfo), field("blockedFeatures", &T::blockedFeatures),
            field("modelLimits", &T::modelLimits), field("limitsProgress", &T::limitsProgress),
            field("defaultModelSlug", &T::defaultModelSlug), field("conversationId", &T::conversationId));
    }
    friend bool operator==(const ConversationDetailMetadata&, const ConversationDetailMetadata&) = default;
};

} // namespace vtr
