/*
 * Turns decoded backend error bodies into user-readable text and, for the conversation error,
 * picks which of four body shapes was sent. Decoding tries the shapes in turn and stores the first
 * that fits in a variant; errorDescription later asks whichever shape is held. An empty result
 * means the body offers no text, so callers need their own fallback.
 */
#include "APICore/ErrorBodies.h"

#include "CoreToolbelt/StringHelpers.h"
#include "Localization/CustomLocalizedStringKey.h"

namespace vtr {

std::optional<std::string> CloudflareError::errorDescription() const {
    // Details "Blocked" with type "dc" give "Blocked (dc)".
    return type ? cfDetails + " (" + *type + ")" : cfDetails;
}

std::optional<std::string> ConversationDetailError::Standard::errorDescription() const {
    return detail.message;
}

std::optional<std::string> ConversationDetailError::Pydantic::errorDescription() const {
    // Calling front() on an empty vector is undefined, so an empty list yields no text.
    if (detail.empty())
        return std::nullopt;
    return detail.front().message;
}

std::optional<std::string> ConversationDetailError::DetailMessage::errorDescription() const {
    return detail.error.message;
}

std::optional<std::string> ConversationDetailError::DetailError::errorDescription() const {
    // A message from the backend wins over the localized text, even for the SSO codes.
    if (detail.message)
        return detail.message;
    const auto code = detail.code.knownValue();
    // An expired token or an unknown code without a message gets no text.
    if (code == Code::ssoMismatch || code == Code::requireSSOLogin) {
        return localized(
            CustomLocalizedStringKey("The SSO you logged in with does not match the SSO registered "
                                     "for this workspace. Try re-authenticating with that SSO."));
    }
    return std::nullopt;
}

std::optional<std::string> ConversationDetailError::errorDescription() const {
    // Visiting requires the same return type from every form, so a new form needs a matching
    // errorDescription.
    return std::visit([](const auto& form) { return form.errorDescription(); }, value_);
}

namespace {
template <typename Form>
std::optional<ConversationDetailError> tryForm(const platform::coding::Decoder& decoder) {
    // Only decoding errors mean "not this form"; other exceptions pass through to the caller.
    try {
        return ConversationDetailError(platform::coding::Coding<Form>::decode(decoder));
    } catch (const platform::coding::DecodingError&) {
        return std::nullopt;
    }
}
} // namespace

ConversationDetailError ConversationDetailError::decode(const platform::coding::Decoder& decoder) {
    // All forms read "detail", so order matters: a detail with both metadata and a code could fit
    // the first and the last.
    if (auto value = tryForm<Standard>(decoder))
        return *value;
    if (auto value = tryForm<Pydantic>(decoder))
        return *value;
    if (auto value = tryForm<DetailMessage>(decoder))
        return *value;
    if (auto value = tryForm<DetailError>(decoder))
        return *value;
    throw ConversationDetailDecodingError(ConversationDetailDecodingError::Case::failedToDecode);
}

std::optional<std::string> VeltraAPIError::errorDescription() const {
    std::string joined;
    // Pointers avoid copying the optionals. Type "a", no param and code "b" after message "Denied"
    // give "Denied (a, b)".
    for (const auto* part : {&error.type, &error.param, &error.code}) {
        if (!*part || (*part)->empty())
            continue;
        if (!joined.empty())
            joined += ", ";
        joined += **part;
    }
    return joined.empty() ? error.message : error.message + " (" + joined + ")";
}

long VeltraAPIError::errorCode() const {
    // "token_revoked" gives 13. Presence alone decides, so an empty code gives 0 without trying
    // the type, and codes of equal length share a number.
    if (error.code)
        return static_cast<long>(characterCount(*error.code));
    if (error.type)
        return static_cast<long>(characterCount(*error.type));
    return 1;
}

} // namespace vtr
