/*
 * Defines the body of a feedback submission and the answer to it. Both describe their coding
 * through a list that pairs each key with a member, and the nested viewport size has a list of its
 * own that is used when the request is coded.
 */
#pragma once

#include "APICore/Identifiers.h"
#include "CodableToolbelt/Base64EncodedImageURL.h"
#include "CoreToolbelt/Milliseconds.h"

#include "Platform/Coding/Codable.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vtr {

/// Written feedback of a signed-in user with its optional context; absent fields are left out of
/// the body.
struct UserFeedbackSubmitRequest {
    // Optional only as a whole: once it is set, width and height both go out, zeros included.
    struct ViewportSize {
        std::int64_t width = 0;
        std::int64_t height = 0;

        static auto codingFields() {
            using platform::coding::field;
            return platform::coding::fields(field("width", &ViewportSize::width),
                                            field("height", &ViewportSize::height));
        }
    };

    // This text, the user agent, the language and the client timestamp are not optional, so they
    // are part of the body even when left empty.
    std::string userFeedbackDescription;
    std::optional<RemoteConversationId> conversationId;
    std::string userAgent;
    std::string language;
    Milliseconds timestampClient;
    std::optional<ViewportSize> viewportSize;
    std::optional<Base64EncodedImageURL> screenshot;
    // An optional holding an empty string counts as present; only an unset one is left out.
    std::optional<std::string> entryPointElementId;
    std::optional<std::string> appVersion;
    std::optional<std::string> appDisplayVersion;
    std::optional<std::string> appBuildNumber;
    std::optional<std::string> appCommitHash;
    std::optional<std::string> appPlatform;
    std::optional<std::string> appBuildType;
    std::optional<std::string> appDeviceModel;
    std::optional<std::string> appDebugInfo;

    // The quoted names are the keys handed to the coder, so a member can be renamed freely while a
    // changed string changes the body. A new member has to be listed here as well, or it is
    // silently not sent.
    static auto codingFields() {
        using platform::coding::field;
        using R = UserFeedbackSubmitRequest;
        return platform::coding::fields(
            field("userFeedbackDescription", &R::userFeedbackDescription),
            field("conversationId", &R::conversationId), field("userAgent", &R::userAgent),
            field("language", &R::language), field("timestampClient", &R::timestampClient),
            field("viewportSize", &R::viewportSize), field("screenshot", &R::screenshot),
            field("entryPointElementId", &R::entryPointElementId), field("appVersion", &R::appVersion),
            field("appDisplayVersion", &R::appDisplayVersion), field("appBuildNumber", &R::appBuildNumber),
            field("appCommitHash", &R::appCommitHash), field("appPlatform", &R::appPlatform),
            field("appBuildType", &R::appBuildType), field("appDeviceModel", &R::appDeviceModel),
            field("appDebugInfo", &R::appDebugInfo));
    }
};

/// The backend's identifier of a submitted feedback.
struct UserFeedbackSubmitResponse {
    // Not optional, so an answer without this key fails to decode.
    std::string feedbackId;

    static auto codingFields() {
        return platform::coding::fields(
            platform::coding::field("feedbackId", &UserFeedbackSubmitResponse::feedbackId));
    }
};

} // namespace vtr
