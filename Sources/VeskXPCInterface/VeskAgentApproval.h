/*
 * Models an approval prompt as an ordered list of elements, each of them an empty, question or
 * button element held in a tagged choice. Questions carry buttons of their own, so a button can
 * stand alone in the list or sit inside a question. The answer is flat: it holds the prompt's
 * ApprovalRequestID and one string for the selection. The element types come before UIElement,
 * whose case structs store them by value.
 */
#pragma once

// An approval request (agent host -> client, as an update of a running request) and the client's
// answer (a request of its own).

#include "VeskXPCInterface/Identifiers.h"
#include "VeskXPCInterface/OneKeyEnum.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtr::VeskXPC {

struct VeskAgentApprovalRequest {
    enum class ButtonElementVariant { primary, secondary };
    // Defined as a friend inside the struct, so it is found through its argument's type. The
    // unnamed parameter only selects the enum and its value is not used.
    friend constexpr auto codingCaseNames(ButtonElementVariant) {
        // Names go by position, so they must stay in enumerator order: primary is 0 and takes the
        // first string, secondary is 1 and takes the second.
        return caseNames<ButtonElementVariant>("primary", "secondary");
    }

    struct ButtonElement {
        std::string id;
        std::string text;
        // Absent means that no variant was given, which is distinct from primary; no default is
        // filled in here.
        std::optional<ButtonElementVariant> variant;

        static auto codingFields() {
            using platform::coding::field;
            return platform::coding::fields(field("id", &ButtonElement::id),
                                            field("text", &ButtonElement::text),
                                            field("variant", &ButtonElement::variant));
        }
        friend bool operator==(const ButtonElement&, const ButtonElement&) = default;
        std::size_t hashValue() const { return platform::hashValue(*this); }
    };

    struct QuestionElement {
        std::string id;
        std::string question;
        // Not optional, so a question without a description has an empty string here.
        std::string description;
        // Holds ButtonElement rather than UIElement, so a question cannot contain another question
        // or an empty element. The list itself may be empty.
        std::vector<ButtonElement> responses;

        static auto codingFields() {
            using platform::coding::field;
            return platform::coding::fields(field("id", &QuestionElement::id),
                                            field("question", &QuestionElement::question),
                                            field("description", &QuestionElement::description),
                                            field("responses", &QuestionElement::responses));
        }
        friend bool operator==(const QuestionElement&, const QuestionElement&) = default;
        std::size_t hashValue() const { return platform::hashValue(*this); }
    };

    // Still has an id, so two empty elements are equal only when their ids match.
    struct EmptyElement {
        std::string id;

        static auto codingFields() {
            return platform::coding::fields(platform::coding::field("id", &EmptyElement::id));
        }
        friend bool operator==(const EmptyElement&, const EmptyElement&) = default;
        std::size_t hashValue() const { return platform::hashValue(*this); }
    };

    /// The case structs of UIElement, inherited so they read as UIElement::Question.
    struct UIElementCases {
        // Wraps the element to give the choice a case type of its own; the element struct can then
        // be used elsewhere too, as ButtonElement is inside a question.
        struct Empty {
            EmptyElement element;
            friend bool operator==(const Empty&, const Empty&) = default;
        };
        struct Question {
            QuestionElement element;
            friend bool operator==(const Question&, const Question&) = default;
        };
        struct Button {
            ButtonElement element;
            friend bool operator==(const Button&, const Button&) = default;
        };
    };

    /// One element for the client to show.
    struct UIElement : UIElementCases,
                       platform::coding::KeyedEnum<UIElementCases::Empty, UIElementCases::Question,
                                                   UIElementCases::Button> {
        using KeyedEnum::KeyedEnum;

        static UIElement empty(EmptyElement element) { return Empty{std::move(element)}; }
        static UIElement question(QuestionElement element) { return Question{std::move(element)}; }
        static UIElement button(ButtonElement element) { return Button{std::move(element)}; }

        // Each case puts its element under "_0", so a lone button's text is reached by case
        // "button", key "_0", key "text". Inside a question the same button is a plain entry of
        // "responses", with no case name around it.
        static auto codingCases() {
            using platform::coding::caseOf;
            using platform::coding::field;
            return platform::coding::cases(caseOf<Empty>("empty", field("_0", &Empty::element)),
                                           caseOf<Question>("question", field("_0", &Question::element)),
                                           caseOf<Button>("button", field("_0", &Button::element)));
        }
        std::size_t hashValue() const { return platform::hashValue(*this); }
    };

    // Comes back as `requestID` in the client's answer. It is a different type from the RequestID
    // of the response that carries this prompt.
    ApprovalRequestID id;
    /// In display order.
    std::vector<UIElement> elements;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("id", &VeskAgentApprovalRequest::id),
                                        field("elements", &VeskAgentApprovalRequest::elements));
    }
    // Vector comparison respects order, so the same elements in another order make an unequal
    // request.
    friend bool operator==(const VeskAgentApprovalRequest&, const VeskAgentApprovalRequest&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

/// The user's choice for an approval request. Nobody checks that `requestID` names a request the
/// client was actually sent.
struct VeskAgentApprovalResponseRequest {
    // Names the approval prompt, not the Request that carries this answer, which has an id of its
    // own.
    ApprovalRequestID requestID;
    // A plain string like the element ids above, where `requestID` has a type of its own.
    std::string selectionID;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("requestID", &VeskAgentApprovalResponseRequest::requestID),
                                        field("selectionID", &VeskAgentApprovalResponseRequest::selectionID));
    }
    friend bool operator==(const VeskAgentApprovalResponseRequest&,
                           const VeskAgentApprovalResponseRequest&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

} // namespace vtr::VeskXPC
