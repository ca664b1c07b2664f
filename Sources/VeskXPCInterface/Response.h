/*
 * Defines the message that answers a request, built from two levels of tagged choice. State picks
 * update, finished or error, and the first two wrap a second choice that holds the actual payload.
 * The three choices share one pattern: inherited case structs, static functions that move a
 * payload in, and codingCases for the keys. Response joins a state to the request and session ids,
 * and its name() looks through the state to the content inside.
 */
#pragma once

#include "VeskXPCInterface/Identifiers.h"
#include "VeskXPCInterface/Profile.h"
#include "VeskXPCInterface/VeskAgentApproval.h"
#include "VeskXPCInterface/VeskAgentCoT.h"
#include "VeskXPCInterface/VeskAgentFinalResponse.h"
#include "VeskXPCInterface/VeskLaunchTracing.h"
#include "VeskXPCInterface/VeskWrenkFeedback.h"
#include "VeskXPCInterface/VeskXPCError.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtr::VeskXPC {

/// The case structs of Response::UpdateContent, inherited so they read as UpdateContent::Echo.
struct ResponseUpdateContentCases {
    // The id is required here, while the final response's field of the same name is optional.
    struct FerneWrenkThreadId {
        std::string threadId;
        friend bool operator==(const FerneWrenkThreadId&, const FerneWrenkThreadId&) = default;
    };
    struct FerneWrenkTurnId {
        std::string turnId;
        friend bool operator==(const FerneWrenkTurnId&, const FerneWrenkTurnId&) = default;
    };
    // Carries a header and a description only; a step with a type and an icon goes in CotMessage.
    // The payload types are spelled differently, VeskAgentCotUpdate and VeskAgentCoTMessage,
    // though both case structs use "Cot".
    struct CotUpdate {
        VeskAgentCotUpdate update;
        friend bool operator==(const CotUpdate&, const CotUpdate&) = default;
    };
    struct CotMessage {
        VeskAgentCoTMessage message;
        friend bool operator==(const CotMessage&, const CotMessage&) = default;
    };
    // Has the same shape, one string, as the thread id, turn id, web search and echo cases. The
    // separate type is what keeps them apart when a value is built or asked for by case.
    struct PreambleAssistantMessage {
        std::string message;
        friend bool operator==(const PreambleAssistantMessage&, const PreambleAssistantMessage&) = default;
    };
    struct WebSearch {
        std::string text;
        friend bool operator==(const WebSearch&, const WebSearch&) = default;
    };
    // The payload has an ApprovalRequestID of its own, distinct from the RequestID of the response
    // around it. The client's answer refers to the former.
    struct ApprovalRequest {
        VeskAgentApprovalRequest request;
        friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
    };
    struct LaunchTracingStatus {
        VeskLaunchTracingStatus status;
        friend bool operator==(const LaunchTracingStatus&, const LaunchTracingStatus&) = default;
    };
    // Holds the text alone; the count in the request's Echo has no counterpart here.
    struct Echo {
        std::string message;
        friend bool operator==(const Echo&, const Echo&) = default;
    };
};

/// The case structs of Response::FinishedContent.
struct ResponseFinishedContentCases {
    // Ends a request that has nothing to return. It is coded as "none" but displayed as
    // "Finished".
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    // An empty list is still this case and does not compare equal to None.
    struct Profiles {
        std::vector<Profile> profiles;
        friend bool operator==(const Profiles&, const Profiles&) = default;
    };
    struct FinalResponse {
        VeskAgentFinalResponse response;
        friend bool operator==(const FinalResponse&, const FinalResponse&) = default;
    };
    struct WrenkFeedbackUploadResult {
        VeskWrenkFeedbackUploadResult result;
        friend bool operator==(const WrenkFeedbackUploadResult&, const WrenkFeedbackUploadResult&) = default;
    };
};

/// What the agent host sends back for a request: any number of updates, then one finished or
/// error response. The broker also creates error responses of its own.
struct Response {
    /// An intermediate result; more responses follow.
    struct UpdateContent
        : ResponseUpdateContentCases,
          platform::coding::KeyedEnum<
              ResponseUpdateContentCases::FerneWrenkThreadId, ResponseUpdateContentCases::FerneWrenkTurnId,
              ResponseUpdateContentCases::CotUpdate, ResponseUpdateContentCases::CotMessage,
              ResponseUpdateContentCases::PreambleAssistantMessage, ResponseUpdateContentCases::WebSearch,
              ResponseUpdateContentCases::ApprovalRequest, ResponseUpdateContentCases::LaunchTracingStatus,
              ResponseUpdateContentCases::Echo> {
        using KeyedEnum::KeyedEnum;

        // The struct named in the return statement selects the case; KeyedEnum's inherited
        // constructors turn it into UpdateContent. This matters for the string payloads, where the
        // argument type alone would not tell a thread id from a web search.
        static UpdateContent ferneWrenkThreadId(std::string threadId) {
            return FerneWrenkThreadId{std::move(threadId)};
        }
        static UpdateContent ferneWrenkTurnId(std::string turnId) {
            return FerneWrenkTurnId{std::move(turnId)};
        }
        static UpdateContent cotUpdate(VeskAgentCotUpdate update) { return CotUpdate{std::move(update)}; }
        static UpdateContent cotMessage(VeskAgentCoTMessage message) {
            return CotMessage{std::move(message)};
        }
        static UpdateContent preambleAssistantMessage(std::string message) {
            return PreambleAssistantMessage{std::move(message)};
        }
        static UpdateContent webSearch(std::string text) { return WebSearch{std::move(text)}; }
        static UpdateContent approvalRequest(VeskAgentApprovalRequest request) {
            return ApprovalRequest{std::move(request)};
        }
        static UpdateContent launchTracingStatus(VeskLaunchTracingStatus status) {
            // Copied rather than moved, since the status is just an enum and a bool and a move
            // would gain nothing.
            return LaunchTracingStatus{status};
        }
        static UpdateContent echo(std::string message) { return Echo{std::move(message)}; }

        /// "CoT Message", "Echo", ...: depends on the case alone.
        std::string_view name() const;

        // One entry for each of the nine KeyedEnum arguments. Echo names its field "message",
        // while the other eight use "_0", so the keys cannot be treated as uniform. A case added
        // here also needs its display name in the table in Response.cpp, whose size is fixed at
        // nine; an index of 9 would read past its end.
        static auto codingCases() {
            using platform::coding::caseOf;
            using platform::coding::field;
            return platform::coding::cases(
                caseOf<FerneWrenkThreadId>("ferneWrenkThreadId", field("_0", &FerneWrenkThreadId::threadId)),
                caseOf<FerneWrenkTurnId>("ferneWrenkTurnId", field("_0", &FerneWrenkTurnId::turnId)),
                caseOf<CotUpdate>("cotUpdate", field("_0", &CotUpdate::update)),
                caseOf<CotMessage>("cotMessage", field("_0", &CotMessage::message)),
                caseOf<PreambleAssistantMessage>("preambleAssistantMessage",
                                                 field("_0", &PreambleAssistantMessage::message)),
                caseOf<WebSearch>("webSearch", field("_0", &WebSearch::text)),
                caseOf<ApprovalRequest>("approvalRequest", field("_0", &ApprovalRequest::request)),
                caseOf<LaunchTracingStatus>("launchTracingStatus", field("_0", &LaunchTracingStatus::status)),
                caseOf<Echo>("echo", field("message", &Echo::message)));
        }
        std::size_t hashValue() const { return platform::hashValue(*this); }
    };

    /// The request is done; nothing follows.
    struct FinishedContent
        : ResponseFinishedContentCases,
          platform::coding::KeyedEnum<ResponseFinishedContentCases::None,
                                      ResponseFinishedContentCases::Profiles,
                                      ResponseFinishedContentCases::FinalResponse,
                                      ResponseFinishedContentCases::WrenkFeedbackUploadResult> {
        using KeyedEnum::KeyedEnum;

        // Takes no argument because the case has no payload; the caller still wraps the result
        // with State::finished to get a state.
        static FinishedContent none() { return None{}; }
        static FinishedContent profiles(std::vector<Profile> profiles) {
            return Profiles{std::move(profiles)};
        }
        static FinishedContent finalResponse(VeskAgentFinalResponse response) {
            return FinalResponse{std::move(response)};
        }
        static FinishedContent wrenkFeedbackUploadResult(VeskWrenkFeedbackUploadResult result) {
            return WrenkFeedbackUploadResult{std::move(result)};
        }

        /// "Finished", "Profiles", ...: depends on the case alone.
        std::string_view name() const;

        // None is listed with a name and no fields. The coded names differ from the display names:
        // "wrenkFeedbackUploadResult" here is "Wrenk Feedback Upload Result" in name().
        static auto codingCases() {
            using platform::coding::caseOf;
            using platform::coding::field;
            return platform::coding::cases(
                caseOf<None>("none"), caseOf<Profiles>("profiles", field("_0", &Profiles::profiles)),
                caseOf<FinalResponse>("finalResponse", field("_0", &FinalResponse::response)),
                caseOf<WrenkFeedbackUploadResult>("wrenkFeedbackUploadResult",
                                                  field("_0", &WrenkFeedbackUploadResult::result)));
        }
        std::size_t hashValue() const { return platform::hashValue(*this); }
    };

    /// The case structs of State.
    struct StateCases {
        // Wraps the content in a struct so that the state has its own layer: the outer case says
        // whether more follows, the inner one says what was sent.
        struct Update {
            UpdateContent content;
            friend bool operator==(const Update&, const Update&) = default;
        };
        struct Finished {
            FinishedContent content;
            friend bool operator==(const Finished&, const Finished&) = default;
        };
        // Holds the error directly, with no second choice inside, which is why Response::name()
        // has a fixed text for it.
        struct Error {
            VeskXPCError error;
            friend bool operator==(const Error&, const Error&) = default;
        };
    };

    // Declared after UpdateContent, FinishedContent and StateCases because the case structs hold
    // the contents by value and a base class must be complete.
    struct State : StateCases,
                   platform::coding::KeyedEnum<StateCases::Update, StateCases::Finished, StateCases::Error> {
        using KeyedEnum::KeyedEnum;

        // Callers build from the inside out: State::update(UpdateContent::echo("hi")) first makes
        // the content, then moves it into the state.
        static State update(UpdateContent content) { return Update{std::move(content)}; }
        static State finished(FinishedContent content) { return Finished{std::move(content)}; }
        static State error(VeskXPCError error) { return Error{std::move(error)}; }

        // The nesting shows in the coded form. For an echo of "hi" the path is case "update", key
        // "_0", case "echo", key "message".
        static auto codingCases() {
            using platform::coding::caseOf;
            using platform::coding::field;
            return platform::coding::cases(caseOf<Update>("update", field("_0", &Update::content)),
                                           caseOf<Finished>("finished", field("_0", &Finished::content)),
                                           caseOf<Error>("error", field("_0", &Error::error)));
        }
        std::size_t hashValue() const { return platform::hashValue(*this); }
    };

    // Has the type of Request::id, which lets a response name the request it belongs to; several
    // updates can carry the same id.
    RequestID id;
    AgentSessionID agentSessionID;
    // The only member that tells an intermediate response from a last one.
    State state;

    /// "Error" for any error; otherwise the name of the update or finished content's case.
    std::string_view name() const;

    // A new member must be listed here to be coded; the defaulted equality below picks it up
    // without an edit.
    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("id", &Response::id),
                                        field("agentSessionID", &Response::agentSessionID),
                                        field("state", &Response::state));
    }
    // Compares id, session and state in that order, so two updates with the same content for
    // different requests are unequal.
    friend bool operator==(const Response&, const Response&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

} // namespace vtr::VeskXPC
