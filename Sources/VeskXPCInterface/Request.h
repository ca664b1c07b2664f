/*
 * Describes one request as two ids plus a tagged choice of what is being asked. Content inherits
 * both the case structs and KeyedEnum, which holds the active case; the static functions build a
 * value, codingCases lists the cases with their keys, and name() labels the case for display.
 * Request adds the ids and lists its own three fields in the same way, so the content is coded as
 * a nested value.
 */
#pragma once

#include "VeskXPCInterface/Identifiers.h"
#include "VeskXPCInterface/VeskAgentApproval.h"
#include "VeskXPCInterface/VeskAgentStartConfig.h"
#include "VeskXPCInterface/VeskWrenkFeedback.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vtr::VeskXPC {

/// The case structs of Request::Content, inherited so they read as Request::Content::Echo.
struct RequestContentCases {
    struct StartTurn {
        VeskAgentStartConfig config;
        friend bool operator==(const StartTurn&, const StartTurn&) = default;
    };
    struct UploadWrenkFeedback {
        VeskWrenkFeedbackUploadRequest request;
        friend bool operator==(const UploadWrenkFeedback&, const UploadWrenkFeedback&) = default;
    };
    struct ApprovalResponse {
        VeskAgentApprovalResponseRequest response;
        friend bool operator==(const ApprovalResponse&, const ApprovalResponse&) = default;
    };
    // Has no members, so two of these are always equal and the case itself is the whole message.
    struct UpdateFerne {
        friend bool operator==(const UpdateFerne&, const UpdateFerne&) = default;
    };
    struct Profiles {
        UserID userID;
        friend bool operator==(const Profiles&, const Profiles&) = default;
    };
    struct Echo {
        std::string message;
        // Signed and unchecked here: zero or a negative count is carried as given.
        std::int64_t count = 0;
        friend bool operator==(const Echo&, const Echo&) = default;
    };
};

/// What a client asks of the agent host. The broker relays it and reads nothing but the case of
/// its content (for the display name in its log lines).
struct Request {
    // The case structs sit in a separate base because a base clause cannot name types nested in
    // the class being defined. A new case needs a struct, a KeyedEnum argument, a codingCases
    // entry and a string at the same position in the table behind name().
    struct Content
        : RequestContentCases,
          platform::coding::KeyedEnum<RequestContentCases::StartTurn,
                                      RequestContentCases::UploadWrenkFeedback,
                                      RequestContentCases::ApprovalResponse, RequestContentCases::UpdateFerne,
                                      RequestContentCases::Profiles, RequestContentCases::Echo> {
        using KeyedEnum::KeyedEnum;

        // Takes the payload by value and moves it into the case struct; the return statement then
        // converts that struct to Content through the constructors inherited from KeyedEnum. The
        // other static functions work the same way.
        static Content startTurn(VeskAgentStartConfig config) { return StartTurn{std::move(config)}; }
        static Content uploadWrenkFeedback(VeskWrenkFeedbackUploadRequest request) {
            return UploadWrenkFeedback{std::move(request)};
        }
        static Content approvalResponse(VeskAgentApprovalResponseRequest response) {
            return ApprovalResponse{std::move(response)};
        }
        static Content updateFerne() { return UpdateFerne{}; }
        static Content profiles(UserID userID) { return Profiles{std::move(userID)}; }
        static Content echo(std::string message, std::int64_t count) {
            return Echo{std::move(message), count};
        }

        /// "Start Turn", "Echo", ...: depends on the case alone.
        std::string_view name() const;

        // The strings are the coded names and are separate from the C++ names, so renaming a
        // member leaves them alone while editing a string changes what a peer has to match. Single
        // payloads use the key "_0"; echo("hi", 2) instead puts "hi" under "message" and 2 under
        // "count".
        static auto codingCases() {
            using platform::coding::caseOf;
            using platform::coding::field;
            return platform::coding::cases(
                caseOf<StartTurn>("startTurn", field("_0", &StartTurn::config)),
                caseOf<UploadWrenkFeedback>("uploadWrenkFeedback",
                                            field("_0", &UploadWrenkFeedback::request)),
                caseOf<ApprovalResponse>("approvalResponse", field("_0", &ApprovalResponse::response)),
                caseOf<UpdateFerne>("updateFerne"),
                caseOf<Profiles>("profiles", field("_0", &Profiles::userID)),
                caseOf<Echo>("echo", field("message", &Echo::message), field("count", &Echo::count)));
        }
        // Passes the whole object on, so a new case needs no edit here.
        std::size_t hashValue() const { return platform::hashValue(*this); }
    };

    // Response has an id and an agentSessionID of the same types.
    RequestID id;
    AgentSessionID agentSessionID;
    Content content;

    /// The display name of the request: that of its content's case.
    std::string_view name() const { return content.name(); }

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("id", &Request::id),
                                        field("agentSessionID", &Request::agentSessionID),
                                        field("content", &Request::content));
    }
    // Compares the ids before the content, so equal content under different ids is not equal.
    friend bool operator==(const Request&, const Request&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

} // namespace vtr::VeskXPC
