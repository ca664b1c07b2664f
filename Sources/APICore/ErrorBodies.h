#pragma once

#include "APICore/ConversationDetailMetadata.h"
#include "CodableToolbelt/ResilientCodableEnum.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Error.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vtr {

/// The body the edge network answers with. A `type` of "dc" means a failed device check.
struct CloudflareError {
    std::string cfDetails;
    std::optional<std::string> type;

    /// `cfDetails`, then " (<type>)" when there is a type.
    std::optional<std::string> errorDescription() const;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("cfDetails", &CloudflareError::cfDetails),
                                        field("type", &CloudflareError::type));
    }
    friend bool operator==(const CloudflareError&, const CloudflareError&) = default;
};

/// The codes of the detail-message form (`ConversationDetailError::DetailMessage::Detail::Code`).
enum class ConversationDetailMessageCode { tokenInvalidated, tokenRevoked };

constexpr auto codingRawValues(ConversationDetailMessageCode) {
    using E = ConversationDetailMessageCode;
    return platform::coding::rawValues(std::pair{E::tokenInvalidated, "token_invalidated"},
                                       std::pair{E::tokenRevoked, "token_revoked"});
}

/// The codes of the detail-error form (`ConversationDetailError::DetailError::Code`).
enum class ConversationDetailErrorCode { tokenExpired, ssoMismatch, requireSSOLogin };

constexpr auto codingRawValues(ConversationDetailErrorCode) {
    using E = ConversationDetailErrorCode;
    return platform::coding::rawValues(std::pair{E::tokenExpired, "token_expired"},
                                       std::pair{E::ssoMismatch, "sso_mismatch"},
                                       std::pair{E::requireSSOLogin, "require_sso_login"});
}

/// The conversation error body in its four forms, tried in this order when decoding.
class ConversationDetailError {
public:
    /// A refusal with its metadata.
    struct Standard {
        struct Detail {
            std::optional<std::string> message;
            ConversationDetailMetadata conversationDetailMetadata;

            static auto codingFields() {
                using platform::coding::field;
                return platform::coding::fields(
                    field("message", &Detail::message),
                    field("conversationDetailMetadata", &Detail::conversationDetailMetadata));
            }
            friend bool operator==(const Detail&, const Detail&) = default;
        };
        Detail detail;

        /// The detail's message.
        std::optional<std::string> errorDescription() const;
        static auto codingFields() {
            return platform::coding::fields(platform::coding::field("detail", &Standard::detail));
        }
        friend bool operator==(const Standard&, const Standard&) = default;
    };

    /// A validation failure: a list of entries.
    struct Pydantic {
        struct Detail {
            std::optional<std::string> message;
            std::string type;

            static auto codingFields() {
                using platform::coding::field;
                return platform::coding::fields(field("msg", &Detail::message), field("type", &Detail::type));
            }
            friend bool operator==(const Detail&, const Detail&) = default;
        };
        std::vector<Detail> detail;

        /// The first entry's message.
        std::optional<std::string> errorDescription() const;
        static auto codingFields() {
            return platform::coding::fields(platform::coding::field("detail", &Pydantic::detail));
        }
        friend bool operator==(const Pydantic&, const Pydantic&) = default;
    };

    /// An error object with a message and an optional code.
    struct DetailMessage {
        struct Detail {
            using Code = ConversationDetailMessageCode;
            struct Error {
                std::string message;
                std::optional<ResilientCodableEnum<Code>> code;

                static auto codingFields() {
                    using platform::coding::field;
                    return platform::coding::fields(field("message", &Error::message),
                                                    field("code", &Error::code));
                }
                friend bool operator==(const Error&, const Error&) = default;
            };
            Error error;

            static auto codingFields() {
                return platform::coding::fields(platform::coding::field("error", &Detail::error));
            }
            friend bool operator==(const Detail&, const Detail&) = default;
        };
        Detail detail;

        /// The error's message.
        std::optional<std::string> errorDescription() const;
        static auto codingFields() {
            return platform::coding::fields(platform::coding::field("detail", &DetailMessage::detail));
        }
        friend bool operator==(const DetailMessage&, const DetailMessage&) = default;
    };

    /// A code with an optional message.
    struct DetailError {
        using Code = ConversationDetailErrorCode;
        struct Detail {
            std::optional<std::string> message;
            ResilientCodableEnum<Code> code = ResilientCodableEnum<Code>::unknown({});

            static auto codingFields() {
                using platform::coding::field;
                return platform::coding::fields(field("message", &Detail::message),
                                                field("code", &Detail::code));
            }
            friend bool operator==(const Detail&, const Detail&) = default;
        };
        Detail detail;

        /// The message; without one, the localized SSO text for `ssoMismatch` and `requireSSOLogin`.
        std::optional<std::string> errorDescription() const;
        static auto codingFields() {
            return platform::coding::fields(platform::coding::field("detail", &DetailError::detail));
        }
        friend bool operator==(const DetailError&, const DetailError&) = default;
    };

    /// No form fits the body.
    class ConversationDetailDecodingError final : public platform::BridgedError {
    public:
        enum class Case { failedToDecode };
        explicit ConversationDetailDecodingError(Case c = Case::failedToDecode)
            : BridgedError("APICore.ConversationDetailError.ConversationDetailDecodingError",
                           static_cast<long>(c)) {}
    };

    using Value = std::variant<Standard, Pydantic, DetailMessage, DetailError>;

    ConversationDetailError(Value value) : value_(std::move(value)) {}
    const Value& value() const { return value_; }

    std::optional<std::string> errorDescription() const;

    /// Tries standard, pydantic, detail-message, detail-error on the same value; the first that
    /// decodes wins and the others' errors are dropped. Throws `ConversationDetailDecodingError`.
    static ConversationDetailError decode(const platform::coding::Decoder& decoder);
    friend bool operator==(const ConversationDetailError&, const ConversationDetailError&) = default;

private:
    Value value_;
};

/// The general error body of the backend.
struct VeltraAPIError {
    struct ErrorContent {
        std::string message;
        std::optional<std::string> type;
        std::optional<std::string> param;
        std::optional<std::string> code;

        static auto codingFields() {
            using platform::coding::field;
            return platform::coding::fields(
                field("message", &ErrorContent::message), field("type", &ErrorContent::type),
                field("param", &ErrorContent::param), field("code", &ErrorContent::code));
        }
        friend bool operator==(const ErrorContent&, const ErrorContent&) = default;
    };
    ErrorContent error;

    static constexpr std::string_view tokenInvalidated = "token_invalidated";
    static constexpr std::string_view tokenRevoked = "token_revoked";
    static constexpr std::string_view requireSSOLogin = "require_sso_login";
    static constexpr std::string_view errorDomain = "VeltraAPIError";

    /// The message, then " (type, param, code)" of those present and not empty.
    std::optional<std::string> errorDescription() const;
    /// The length in characters of `code`, else of `type`, else 1.
    long errorCode() const;

    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("error", &VeltraAPIError::error));
    }
    friend bool operator==(const VeltraAPIError&, const VeltraAPIError&) = default;
};

/// A conversation stream whose resume token the backend did not find; keeps the error behind it.
class ConversationStreamResumeTokenNotFound final : public platform::BridgedError {
public:
    explicit ConversationStreamResumeTokenNotFound(std::exception_ptr originalError)
        : BridgedError("APICore.ConversationStreamResumeTokenNotFound"),
          originalError(std::move(originalError)) {}
    std::exception_ptr originalError;
};

} // namespace vtr

template <>
struct platform::coding::Coding<vtr::ConversationDetailError> {
    static vtr::ConversationDetailError decode(const Decoder& decoder) {
        return vtr::ConversationDetailError::decode(decoder);
    }
};
