// Wire coding of the broker's message model: every case and record survives CBOR, the trees have
// the shapes peers in other languages rely on, and malformed messages fail with the right error at
// the right place.

#include "VeskXPCInterface/VeskXPCInterface.h"

#include "Platform/Coding/Coding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace vtr;
using namespace vtr::VeskXPC;
namespace coding = platform::coding;
using coding::Object;
using coding::Value;

// ---- fixtures ----

const platform::UUID requestUUID = *platform::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
// Built from requestUUID, which has to stay defined above it: objects in one source file are
// initialised in the order they are written.
const RequestID requestID{requestUUID};
const AgentSessionID agentSession{"agent-session-1"};

// Both optionals are set here, so every key of the record reaches the wire. The values are
// positional and must follow the declared field order, which is also the order the keys are
// written in.
VeskAgentStartConfig fullStartConfig() {
    return {AccountID("account-1"),
            UserID("user-1"),
            "Summarise my tabs",
            {"/tmp/a.txt", "relative/b.md"},
            VeskAgentStartConfig::LoginState::loggedOut,
            3,
            "Research"};
}
// The counterpart with both optionals absent and the required text and list empty. The version of
// -1 also takes a negative integer through the coding.
VeskAgentStartConfig minimalStartConfig() {
    return {AccountID("account-1"),
            std::nullopt,
            "",
            {},
            VeskAgentStartConfig::LoginState::loggedIn,
            -1,
            std::nullopt};
}

// All ten fields are set, including those minimalStep leaves out, so the key table further down
// can check every name. Neighbouring strings have the same type, so a swapped pair would compile
// and show up only in the tests.
VeskAgentCoTMessage fullStep() {
    return {"step-1",
            VeskAgentCoTMessage::CoTMessageElementType::webSearch,
            "Searching",
            VeskAgentCoTMessage::CoTMessageElementIcon::search,
            "https://example.com/i.png",
            "about the step",
            "c2NyZWVu",
            "{\"k\":1}",
            "/shots/1.png",
            "/shots/1-thumb.png"};
}
// The fields not named here stay absent, which leaves four keys on the wire. The underscore in
// default_ avoids the C++ keyword; the wire name is plain "default".
VeskAgentCoTMessage minimalStep() {
    return {.id = "step-2",
            .type = VeskAgentCoTMessage::CoTMessageElementType::type,
            .text = "typing",
            .icon = VeskAgentCoTMessage::CoTMessageElementIcon::default_};
}

Profile profile(ProfileAvatar avatar) {
    return {ProfileID("profile-1"), UserID("user-1"), AccountID("account-1"), "Work", std::move(avatar)};
}

// Sets the two optional fields, additionalDetails and httpStatusCode, along with the required
// ones. The failure table starts from this value and breaks one key at a time.
VeskXPC::WrenkFailure fullFailure() {
    return {VeskXPC::WrenkFailure::Kind::serverOverloaded, "busy", "try later", 503};
}

using ApprovalRequest = VeskAgentApprovalRequest;
// One request that covers the element kinds and their edges: a question with two buttons, a button
// without a variant, an empty spacer, and a question with empty texts and no buttons. The equality
// test swaps the first two elements, so those must stay different.
ApprovalRequest approvalRequest() {
    const ApprovalRequest::ButtonElement allow{"allow", "Allow",
                                               ApprovalRequest::ButtonElementVariant::primary};
    const ApprovalRequest::ButtonElement deny{"deny", "Deny",
                                              ApprovalRequest::ButtonElementVariant::secondary};
    const ApprovalRequest::ButtonElement plain{"later", "Later", std::nullopt};
    return {ApprovalRequestID("approval-1"),
            {ApprovalRequest::UIElement::question(
                 {"q1", "Open the page?", "It is on another site", {allow, deny}}),
             ApprovalRequest::UIElement::button(plain), ApprovalRequest::UIElement::empty({"spacer"}),
             ApprovalRequest::UIElement::question({"q2", "", "", {}})}};
}

// Requests and responses built by these helpers share one request id and one session, so two of
// them differ only in their content or state.
Request request(Request::Content content) {
    return {requestID, agentSession, std::move(content)};
}
Response response(Response::State state) {
    return {requestID, agentSession, std::move(state)};
}
// Wraps the content twice, first as a state and then as a response. On the wire this puts it under
// state, update and _0, the path prefix seen throughout the failure table.
Response update(Response::UpdateContent content) {
    return response(Response::State::update(std::move(content)));
}
Response finished(Response::FinishedContent content) {
    return response(Response::State::finished(std::move(content)));
}
Response error(VeskXPCError error) {
    return response(Response::State::error(std::move(error)));
}

// Encodes to the value tree without going through bytes, so a test can compare shapes or change a
// node before it is written as CBOR.
template <typename T>
Value tree(const T& value) {
    return coding::encodeToValue(value);
}

/// The keys of a keyed container, in the order they were written.
std::vector<std::string> keys(const Value& node) {
    // Order is part of the result: comparing this list with an expected one fails on a missing
    // key, an extra key or a changed position.
    std::vector<std::string> out;
    for (const auto& [key, value] : node.asObject())
        out.push_back(key);
    return out;
}

/// The node at a path of keys, for golden checks and for breaking valid messages.
Value& at(Value& node, std::initializer_list<std::string_view> path) {
    // Steps down one key at a time and returns a reference into the tree, so a change through it
    // alters the message itself. A missing key throws with its name, which makes a wrong path in a
    // test easy to find. An empty path gives the node passed in.
    Value* current = &node;
    for (auto key : path) {
        current = current->asObject().find(key);
        if (!current)
            throw std::runtime_error("no key " + std::string(key));
    }
    return *current;
}
// The cast lets both overloads share one walk, which changes nothing, and the result is const
// again. A temporary tree binds here, and the returned reference then lasts only to the end of the
// full expression, so it must be used at once.
const Value& at(const Value& node, std::initializer_list<std::string_view> path) {
    return at(const_cast<Value&>(node), path);
}

// Gives expected trees in the tests a short form that nests. Entries keep the order in which they
// are listed.
Value object(std::initializer_list<Object::Entry> entries) {
    return Value(Object(entries));
}

// Used for failure messages. Sorted keys put two trees into the same order, so the printed texts
// can be compared line by line.
std::string json(const Value& node) {
    return coding::JSONEncoder::write(node, coding::JSONEncoder::OutputFormatting::sortedKeys);
}

// ---- every case and record through CBOR ----

struct RoundTrip {
    // Becomes part of a test name, so it may hold only letters, digits and underscores, and must
    // be unique in the list.
    std::string name;
    // The message type is hidden inside this closure, which lets messages of unrelated types share
    // one parameter list and one test body.
    std::function<void()> check;
};

// Keeps a copy of the value in the closure, since the check runs long after the list was built.
// The check writes the value, reads it back and then compares the two in three ways.
template <typename T>
RoundTrip roundTrip(std::string name, T value) {
    return {std::move(name), [value] {
                const coding::Bytes wire = coding::CBOREncoder().encode(value);
                const T back = coding::CBORDecoder().decode<T>(wire);
                // A plain truth check needs no printer for T; both trees are shown as JSON
                // instead, which points at the field that was lost or changed.
                EXPECT_TRUE(back == value) << json(tree(value)) << "\nread back as\n" << json(tree(back));
                // Equal values must hash alike, or a message that was read back could not be found
                // in a hashed container.
                EXPECT_EQ(platform::hashValue(back), platform::hashValue(value));
                // Writing the copy again must give the same bytes. This catches a difference that
                // equality might not see, such as keys written in another order.
                EXPECT_EQ(coding::CBOREncoder().encode(back), wire);
            }};
}

// Makes a wire name usable in a test name: "a-b" becomes "a_b". The cast is needed because isalnum
// is undefined for negative values, which a plain char can hold. Two names that differ only in
// punctuation would collide, and GoogleTest rejects duplicate names.
std::string identifier(std::string_view text) {
    std::string out;
    for (char c : text)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

std::vector<RoundTrip> roundTrips() {
    using Content = Request::Content;
    using Update = Response::UpdateContent;
    using Finished = Response::FinishedContent;
    // The entries pair a full value with a minimal or empty one where a record has optional fields
    // or lists. A field that is dropped when empty, or invented when absent, then shows up as an
    // unequal copy.
    std::vector<RoundTrip> all;

    all.push_back(roundTrip("HandshakeRequest", HandshakeRequest{protocolVersion}));
    // Negative integers have their own CBOR major type, so this takes a different path through the
    // coder than a positive version.
    all.push_back(roundTrip("HandshakeRequest_negative", HandshakeRequest{-7}));
    // The cases come from the enumeration's own list, so a case added there is tested without a
    // change here. This enumeration is written as a container with one key, and caseName gives
    // that key.
    for (auto c : allCases<HandshakeResponse>())
        all.push_back(roundTrip("HandshakeResponse_" + identifier(caseName(c)), c));
    all.push_back(roundTrip("Connect", Connect{"device-1"}));
    // An empty string is a value, not an absent one: the key is written and must come back.
    all.push_back(roundTrip("Connect_emptyDevice", Connect{""}));
    all.push_back(roundTrip("CancelRequest", CancelRequest{requestID}));

    all.push_back(roundTrip("Request_startTurn_full", request(Content::startTurn(fullStartConfig()))));
    all.push_back(roundTrip("Request_startTurn_minimal", request(Content::startTurn(minimalStartConfig()))));
    all.push_back(
        roundTrip("Request_uploadWrenkFeedback_full",
                  request(Content::uploadWrenkFeedback({{"t1", "t2"}, "bug", true, "It crashed"}))));
    // Both lists and texts are empty, the flag is false and the reason is absent. Only the reason
    // may go missing from the wire; the rest must be written even though they hold nothing.
    all.push_back(roundTrip("Request_uploadWrenkFeedback_minimal",
                            request(Content::uploadWrenkFeedback({{}, "", false, std::nullopt}))));
    all.push_back(roundTrip("Request_approvalResponse",
                            request(Content::approvalResponse({ApprovalRequestID("approval-1"), "allow"}))));
    all.push_back(roundTrip("Request_updateFerne", request(Content::updateFerne())));
    all.push_back(roundTrip("Request_profiles", request(Content::profiles(UserID("user-1")))));
    all.push_back(roundTrip("Request_echo", request(Content::echo("hello", 3))));

    all.push_back(roundTrip("Update_ferneWrenkThreadId", update(Update::ferneWrenkThreadId("thread-1"))));
    all.push_back(roundTrip("Update_ferneWrenkTurnId", update(Update::ferneWrenkTurnId("turn-1"))));
    all.push_back(roundTrip("Update_cotUpdate", update(Update::cotUpdate({"Thinking", "about tabs"}))));
    // Two empty texts must stay two present fields.
    all.push_back(roundTrip("Update_cotUpdate_empty", update(Update::cotUpdate({"", ""}))));
    all.push_back(roundTrip("Update_cotMessage_full", update(Update::cotMessage(fullStep()))));
    all.push_back(roundTrip("Update_cotMessage_minimal", update(Update::cotMessage(minimalStep()))));
    all.push_back(
        roundTrip("Update_preambleAssistantMessage", update(Update::preambleAssistantMessage("On it."))));
    all.push_back(roundTrip("Update_webSearch", update(Update::webSearch("weather"))));
    all.push_back(roundTrip("Update_approvalRequest", update(Update::approvalRequest(approvalRequest()))));
    // A request without elements still writes an empty array, which has to read back as an empty
    // list and not as a missing key.
    all.push_back(roundTrip("Update_approvalRequest_noElements",
                            update(Update::approvalRequest({ApprovalRequestID("approval-2"), {}}))));
    all.push_back(
        roundTrip("Update_launchTracingStatus",
                  update(Update::launchTracingStatus({VeskLaunchTracingStatus::State::running, false}))));
    all.push_back(roundTrip("Update_echo", update(Update::echo("hello"))));

    all.push_back(roundTrip("Finished_none", finished(Finished::none())));
    // A finished request with no profiles is a different message from one that finished with none,
    // above. The case name keeps them apart.
    all.push_back(roundTrip("Finished_profiles_empty", finished(Finished::profiles({}))));
    // One profile for each avatar case, so a single list mixes the payload shapes: an unlabelled
    // value, no payload at all, and the labelled pair of name and theme.
    all.push_back(
        roundTrip("Finished_profiles_everyAvatar",
                  finished(Finished::profiles(
                      {profile(ProfileAvatar::url(*platform::URL::fromString("https://example.com/a.png"))),
                       profile(ProfileAvatar::initials("JD")), profile(ProfileAvatar::workspace()),
                       profile(ProfileAvatar::icon("briefcase", "dark"))}))));
    all.push_back(
        roundTrip("Finished_finalResponse_full",
                  finished(Finished::finalResponse({"Done.", {"/tmp/out.txt"}, "thread-1", "turn-1"}))));
    all.push_back(roundTrip("Finished_finalResponse_minimal",
                            finished(Finished::finalResponse({"", {}, std::nullopt, std::nullopt}))));
    // The thread id is absent while the turn id after it is present. A decoder that assigned
    // optionals by position would put the turn id in the wrong field.
    all.push_back(roundTrip("Finished_finalResponse_turnOnly",
                            finished(Finished::finalResponse({"Done.", {}, std::nullopt, "turn-1"}))));
    // The second failed upload has an empty error message, which must survive beside one that has
    // text.
    all.push_back(
        roundTrip("Finished_wrenkFeedbackUploadResult",
                  finished(Finished::wrenkFeedbackUploadResult({{"t1"}, {{"t2", "quota"}, {"t3", ""}}}))));
    all.push_back(roundTrip("Finished_wrenkFeedbackUploadResult_empty",
                            finished(Finished::wrenkFeedbackUploadResult({}))));

    all.push_back(roundTrip("Error_veskNeedsUpdate", error(VeskXPCError::veskNeedsUpdate())));
    all.push_back(roundTrip("Error_veskUnavailable", error(VeskXPCError::veskUnavailable())));
    all.push_back(roundTrip("Error_clientNeedsUpdate", error(VeskXPCError::clientNeedsUpdate())));
    all.push_back(roundTrip("Error_wrenkFailure_full", error(VeskXPCError::wrenkFailure(fullFailure()))));
    all.push_back(roundTrip("Error_wrenkFailure_minimal",
                            error(VeskXPCError::wrenkFailure(
                                {VeskXPC::WrenkFailure::Kind::other, "", std::nullopt, std::nullopt}))));
    // A status of 0 is present and must not turn into an absent one. The equality test below holds
    // the two apart in the same way.
    all.push_back(roundTrip(
        "Error_wrenkFailure_statusZero",
        error(VeskXPCError::wrenkFailure({VeskXPC::WrenkFailure::Kind::badRequest, "m", std::nullopt, 0}))));
    all.push_back(roundTrip("Error_connectionIssue",
                            error(VeskXPCError::connectionIssue("Vesk session disconnected"))));
    all.push_back(roundTrip("Error_connectionIssue_empty", error(VeskXPCError::connectionIssue(""))));
    all.push_back(roundTrip("Error_timeout", error(VeskXPCError::timeout())));

    // Enumerations on their own, every case.
    for (auto c : coding::allCases<VeskXPC::WrenkFailure::Kind>())
        all.push_back(roundTrip("WrenkFailureKind_" + identifier(coding::rawValue(c)), c));
    for (auto c : coding::allCases<VeskAgentStartConfig::LoginState>())
        all.push_back(roundTrip("LoginState_" + identifier(coding::rawValue(c)), c));
    for (auto c : coding::allCases<VeskLaunchTracingStatus::State>())
        all.push_back(roundTrip("LaunchTracingState_" + identifier(coding::rawValue(c)), c));
    // From here the enumerations use the form with one key again, hence caseName in place of
    // rawValue.
    for (auto c : allCases<ApprovalRequest::ButtonElementVariant>())
        all.push_back(roundTrip("ButtonElementVariant_" + identifier(caseName(c)), c));
    for (auto c : allCases<VeskAgentCoTMessage::CoTMessageElementType>())
        all.push_back(roundTrip("CoTMessageElementType_" + identifier(caseName(c)), c));
    for (auto c : allCases<VeskAgentCoTMessage::CoTMessageElementIcon>())
        all.push_back(roundTrip("CoTMessageElementIcon_" + identifier(caseName(c)), c));

    // Launch-tracing records that no message carries yet.
    all.push_back(roundTrip("LaunchTracingStartConfig", VeskLaunchTracingStartConfig{"/tmp/trace", "{}"}));
    // With no error the record has nothing to write and becomes an empty map; the next entry is
    // the same record with its optional set.
    all.push_back(roundTrip("LaunchTracingStartResult_ok", VeskLaunchTracingStartResult{}));
    all.push_back(roundTrip("LaunchTracingStartResult_failed", VeskLaunchTracingStartResult{"denied"}));
    all.push_back(roundTrip("LaunchTracingResult_empty", VeskLaunchTracingResult{}));
    all.push_back(roundTrip("LaunchTracingResult_full", VeskLaunchTracingResult{"/tmp/trace", "partial"}));
    return all;
}

// The fixture adds no state. It exists to give the test access to its parameter.
class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

// A failed check is reported under the name of its entry, so one broken message does not hide the
// others.
TEST_P(RoundTripTest, SurvivesCBORUnchanged) {
    GetParam().check();
}

// Without the last argument the tests would be numbered. With it a single message can be run by
// name, for example Model/RoundTripTest.SurvivesCBORUnchanged/Request_echo. ValuesIn copies the
// list, so passing a temporary is fine.
INSTANTIATE_TEST_SUITE_P(Model, RoundTripTest, testing::ValuesIn(roundTrips()),
                         [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

// ---- the shapes peers rely on ----

TEST(WireShape, BrokerErrorResponseNestsFiveKeyedContainers) {
    // The five levels are the response, its state, the error, the error's case under _0, and the
    // fields of that case. The key _0 stands for a payload without a label, while reason is the
    // label of the innermost one.
    const Value wire = tree(error(VeskXPCError::connectionIssue("Ferne timed out before launch")));
    const Value expected = object(
        {{"id", requestUUID},
         {"agentSessionID", "agent-session-1"},
         {"state",
          object({{"error",
                   object({{"_0", object({{"connectionIssue",
                                           object({{"reason", "Ferne timed out before launch"}})}})}})}})}});
    EXPECT_EQ(wire, expected) << json(wire);
    // Checks the order of the top-level keys on its own, separately from the comparison of the
    // trees.
    EXPECT_EQ(keys(wire), (std::vector<std::string>{"id", "agentSessionID", "state"}));
}

TEST(WireShape, ExactBytesOfTheSmallMessages) {
    using B = coding::Bytes;
    // 0xa1 opens a map of one pair, 0x67 introduces the seven letters of the key, and the value 1
    // fits in a single byte.
    EXPECT_EQ(coding::CBOREncoder().encode(HandshakeRequest{1}),
              (B{0xa1, 0x67, 'v', 'e', 'r', 's', 'i', 'o', 'n', 0x01}));
    // A case without a payload still holds a container, here the empty map 0xa0, and not null or
    // true.
    EXPECT_EQ(coding::CBOREncoder().encode(HandshakeResponse::success),
              (B{0xa1, 0x67, 's', 'u', 'c', 'c', 'e', 's', 's', 0xa0}));
    // The request id is a UUID item: tag 37 over its 16 bytes.
    B cancel{0xa1, 0x69, 'r', 'e', 'q', 'u', 'e', 's', 't', 'I', 'D', 0xd8, 0x25, 0x50};
    // The prefix is 14 bytes: the map header, the text header, nine letters, two bytes of tag and
    // the byte string header 0x50. With the id itself the message is 30 bytes long.
    cancel.insert(cancel.end(), requestUUID.bytes().begin(), requestUUID.bytes().end());
    EXPECT_EQ(coding::CBOREncoder().encode(CancelRequest{requestID}), cancel);
}

// The rows cover three forms. A case without payload holds an empty object, an unlabelled payload
// sits under _0, and labelled payloads use their labels as keys.
TEST(WireShape, KeyedEnumerationsUseTheOneKeyForm) {
    using Content = Request::Content;
    struct Row {
        Value actual;
        Value expected;
    };
    // Where one keyed enumeration contains another, the forms simply nest: a finished state
    // holding none is finished, then _0, then none, then an empty object. The failure kind inside
    // wrenkFailure is a plain string, because that enumeration is coded by raw value.
    const Row rows[] = {
        {tree(HandshakeResponse::veskUnavailable), object({{"veskUnavailable", Value::object()}})},
        {tree(Content::profiles(UserID("user-1"))), object({{"profiles", object({{"_0", "user-1"}})}})},
        {tree(Content::updateFerne()), object({{"updateFerne", Value::object()}})},
        {tree(Content::echo("hi", 3)), object({{"echo", object({{"message", "hi"}, {"count", 3}})}})},
        {tree(Response::UpdateContent::echo("hi")), object({{"echo", object({{"message", "hi"}})}})},
        {tree(Response::State::finished(Response::FinishedContent::none())),
         object({{"finished", object({{"_0", object({{"none", Value::object()}})}})}})},
        {tree(Response::FinishedContent::profiles({})),
         object({{"profiles", object({{"_0", Value::array()}})}})},
        {tree(ApprovalRequest::ButtonElementVariant::primary), object({{"primary", Value::object()}})},
        {tree(VeskAgentCoTMessage::CoTMessageElementIcon::default_), object({{"default", Value::object()}})},
        {tree(VeskAgentCoTMessage::CoTMessageElementType::type), object({{"type", Value::object()}})},
        {tree(ProfileAvatar::icon("star", "light")),
         object({{"icon", object({{"name", "star"}, {"theme", "light"}})}})},
        {tree(ProfileAvatar::url(*platform::URL::fromString("https://example.com/a.png"))),
         object({{"url", object({{"_0", *platform::URL::fromString("https://example.com/a.png")}})}})},
        {tree(VeskXPCError::wrenkFailure(fullFailure())),
         object({{"wrenkFailure", object({{"_0", object({{"kind", "serverOverloaded"},
                                                         {"message", "busy"},
                                                         {"additionalDetails", "try later"},
                                                         {"httpStatusCode", 503}})}})}})},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected) << json(row.actual);
    // Labelled payloads keep their label order.
    EXPECT_EQ(keys(at(tree(Content::echo("hi", 3)), {"echo"})),
              (std::vector<std::string>{"message", "count"}));
}

// An absent optional leaves no key at all, not a null. Peers can therefore tell absence from the
// key alone, and the keys that remain keep their declared order.
TEST(WireShape, RecordsWriteDeclaredOrderAndNoKeyForAbsentOptionals) {
    EXPECT_EQ(keys(tree(fullStartConfig())),
              (std::vector<std::string>{"accountID", "userID", "prompt", "filePaths", "loginState", "version",
                                        "tabGroupName"}));
    // Seven keys become five: userID and tabGroupName are gone, while the empty prompt and the
    // empty list keep theirs.
    const Value minimal = tree(minimalStartConfig());
    EXPECT_EQ(keys(minimal),
              (std::vector<std::string>{"accountID", "prompt", "filePaths", "loginState", "version"}));
    EXPECT_EQ(at(minimal, {"filePaths"}), Value::array());
    // An enumeration with raw values is written as bare text, unlike the keyed ones in the test
    // above.
    EXPECT_EQ(at(minimal, {"loginState"}), Value("loggedIn"));
    EXPECT_EQ(keys(tree(minimalStep())), (std::vector<std::string>{"id", "type", "text", "icon"}));
    // The absent thread id leaves no gap or placeholder, so the turn id directly follows files.
    EXPECT_EQ(keys(tree(VeskAgentFinalResponse{"Done.", {}, std::nullopt, "turn-1"})),
              (std::vector<std::string>{"assistantMessage", "files", "ferneWrenkTurnId"}));
    EXPECT_EQ(keys(tree(VeskXPC::WrenkFailure{VeskXPC::WrenkFailure::Kind::other, "m", std::nullopt,
                                              std::nullopt})),
              (std::vector<std::string>{"kind", "message"}));
    // When every field of a record is optional and absent, the record is still written, as an
    // empty object.
    EXPECT_EQ(tree(VeskLaunchTracingStartResult{}), Value::object());
    // False is a value like any other and is written. A default is not a reason to leave a key
    // out.
    EXPECT_EQ(tree(VeskLaunchTracingStatus{VeskLaunchTracingStatus::State::running, false}),
              object({{"state", "running"}, {"hasPendingOrActiveLaunchTracingSession", false}}));
    EXPECT_EQ(keys(tree(ApprovalRequest::ButtonElement{"b", "B", std::nullopt})),
              (std::vector<std::string>{"id", "text"}));
}

/// The name each case of an enumeration has on the wire, in declared order: the one key of its
/// container, or its raw-value string.
template <typename E, std::size_t N>
std::vector<std::string> wireNames(const std::array<E, N>& cases) {
    // Encodes each case and collects its name from the tree, so the result shows what is really
    // written and not what caseName or rawValue reports.
    std::vector<std::string> names;
    for (auto c : cases) {
        // The node must be an object with at least one key or a string. Other kinds of value are
        // not handled by the two branches below.
        const Value node = tree(c);
        if (node.isObject())
            names.push_back(keys(node).at(0));
        else
            names.push_back(*node.getIf<std::string>());
    }
    return names;
}

using Names = std::vector<std::string>;

// A peer written in another language knows these names only from the protocol's tables: a record
// read back by our own decoder would not notice one misspelt on both sides.
TEST(WireShape, EveryRecordKeyIsTheOnePeersUse) {
    // The label appears in the failure message, since the key lists alone do not say which record
    // they belong to.
    struct Row {
        const char* record;
        Value tree;
        Names keys;
    };
    // Kept as a named value because two rows use it: once whole, and once for the failed upload
    // inside it, which is a record with keys of its own.
    const VeskWrenkFeedbackUploadResult feedbackResult{{"t1"}, {{"t2", "quota"}}};
    // Each record here has all its optionals set. A row with one left out would write no key for
    // it, and a misspelling there would go unnoticed.
    const Row rows[] = {
        {"CoT message",
         tree(fullStep()),
         {"id", "type", "text", "icon", "iconUrl", "description", "screenshot", "metadata",
          "screenshotStoragePath", "screenshotThumbnailStoragePath"}},
        {"CoT update", tree(VeskAgentCotUpdate{"Thinking", "about tabs"}), {"header", "description"}},
        {"approval response",
         tree(VeskAgentApprovalResponseRequest{ApprovalRequestID("approval-1"), "allow"}),
         {"requestID", "selectionID"}},
        {"profile",
         tree(profile(ProfileAvatar::initials("JD"))),
         {"profileID", "userID", "accountID", "displayName", "avatar"}},
        {"feedback upload request",
         tree(VeskWrenkFeedbackUploadRequest{{"t1"}, "bug", true, "It crashed"}),
         {"threadIdentifiers", "classification", "includeLogs", "reason"}},
        {"feedback upload result", tree(feedbackResult), {"uploadedThreadIdentifiers", "failedUploads"}},
        {"failed upload", tree(feedbackResult.failedUploads.at(0)), {"threadIdentifier", "errorMessage"}},
        {"launch tracing start",
         tree(VeskLaunchTracingStartConfig{"/tmp/trace", "{}"}),
         {"outputPath", "traceConfiguration"}},
        {"launch tracing start result", tree(VeskLaunchTracingStartResult{"denied"}), {"errorMessage"}},
        {"launch tracing result",
         tree(VeskLaunchTracingResult{"/tmp/trace", "partial"}),
         {"outputPath", "errorMessage"}},
    };
    // The lists are compared in order, so moving a field in its record fails here just as renaming
    // it does.
    for (const auto& row : rows)
        EXPECT_EQ(keys(row.tree), row.keys) << row.record;
}

// The names are spelled out by hand and compared as whole lists. A renamed, added, removed or
// moved case fails here, even where the round trips above would still pass because both directions
// changed together.
TEST(WireShape, EveryEnumerationCaseHasTheNamePeersUse) {
    using CoT = VeskAgentCoTMessage;
    EXPECT_EQ(wireNames(allCases<HandshakeResponse>()),
              (Names{"success", "clientNeedsUpdate", "veskUnavailable", "veskNeedsUpdate"}));
    EXPECT_EQ(wireNames(allCases<CoT::CoTMessageElementType>()),
              (Names{"reasoning", "click", "scroll", "reload", "webSearch", "type"}));
    // The first name is "default", without the underscore the C++ case carries.
    EXPECT_EQ(wireNames(allCases<CoT::CoTMessageElementIcon>()),
              (Names{"default", "url", "click", "scroll", "reload", "upload", "download", "useSkill",
                     "search", "type", "question"}));
    EXPECT_EQ(wireNames(allCases<ApprovalRequest::ButtonElementVariant>()), (Names{"primary", "secondary"}));
    // The remaining enumerations are coded by raw value. wireNames takes the string itself for
    // them, so one form of check serves both kinds.
    EXPECT_EQ(wireNames(coding::allCases<VeskAgentStartConfig::LoginState>()),
              (Names{"loggedIn", "loggedOut"}));
    EXPECT_EQ(wireNames(coding::allCases<VeskLaunchTracingStatus::State>()),
              (Names{"idle", "starting", "running"}));
    EXPECT_EQ(wireNames(coding::allCases<VeskXPC::WrenkFailure::Kind>()),
              (Names{"contextWindowExceeded", "usageLimitExceeded", "serverOverloaded", "internalServerError",
                     "unauthorized", "badRequest", "threadRollbackFailed", "sandboxError",
                     "httpConnectionFailed", "responseStreamConnectionFailed", "responseStreamDisconnected",
                     "responseTooManyFailedAttempts", "other"}));
}

// ---- lenient reading ----

template <typename T>
T decodeWire(const Value& node) {
    // Hand-built trees are turned into bytes first, so they pass through the same CBOR parsing as
    // a message from a peer before T is decoded.
    return coding::CBORDecoder().decode<T>(coding::CBOREncoder::write(node));
}

// A case without a payload needs its container but reads nothing from it, so a peer may add fields
// there later without breaking older readers.
TEST(LenientReading, CaseWithoutPayloadAcceptsAnyInnerKeys) {
    EXPECT_EQ(decodeWire<HandshakeResponse>(object({{"success", object({{"extra", 1}, {"more", "x"}})}})),
              HandshakeResponse::success);
    // Even the key _0, which would hold a payload in other cases, is passed over when the case has
    // none.
    EXPECT_TRUE(decodeWire<Request::Content>(object({{"updateFerne", object({{"_0", "ignored"}})}})) ==
                Request::Content::updateFerne());
    EXPECT_EQ(decodeWire<ApprovalRequest::ButtonElementVariant>(
                  object({{"secondary", object({{"x", Value::array()}})}})),
              ApprovalRequest::ButtonElementVariant::secondary);
}

// Only keys that name a known case are counted. Here the object has two keys and the count is one,
// so it decodes; the failure table holds the neighbouring counts of zero and two.
TEST(LenientReading, KeysNamingNoCaseAreIgnoredBesideOneCaseName) {
    EXPECT_EQ(decodeWire<HandshakeResponse>(
                  object({{"bogus", Value::object()}, {"veskNeedsUpdate", Value::object()}})),
              HandshakeResponse::veskNeedsUpdate);
    // The same holds for a case with a payload: the unknown emoji entry has a well-formed value
    // but does not compete with initials.
    EXPECT_TRUE(decodeWire<ProfileAvatar>(
                    object({{"initials", object({{"_0", "JD"}})}, {"emoji", object({{"_0", "x"}})}})) ==
                ProfileAvatar::initials("JD"));
}

TEST(LenientReading, ExtraKeysAreDroppedSoARelayPassesOnlyTheModel) {
    const Request original = request(Request::Content::startTurn(fullStartConfig()));
    // A separate tree, so the unknown keys added below leave the original message untouched for
    // the comparisons at the end.
    Value wire = tree(original);
    // The four additions sit at four levels: the message, the container of the case beside _0, the
    // record inside it, and the object holding the case name. Each level is read by different
    // code, so each needs its own stray key.
    wire.asObject().set("priority", "high");
    at(wire, {"content", "startTurn"}).asObject().set("trace", true);
    at(wire, {"content", "startTurn", "_0"}).asObject().set("model", "large");
    at(wire, {"content"}).asObject().set("comment", object({{"x", 1}}));

    const Request relayed = decodeWire<Request>(wire);
    EXPECT_TRUE(relayed == original);
    // The new tree must lack all four extra keys. Equality of the messages alone would not show
    // this, since the model has nowhere to keep them.
    EXPECT_EQ(tree(relayed), tree(original));
}

// Only version is read. The other two keys have values that would fail as a request's content or a
// response's state, yet they do no harm here.
TEST(LenientReading, AHandshakeIsAnyMessageWithAnIntegerVersion) {
    EXPECT_EQ(
        decodeWire<HandshakeRequest>(object({{"version", 2}, {"content", "x"}, {"state", Value::object()}}))
            .version,
        2);
}

// ---- failures: the first error ends the whole message ----

struct Failure {
    // Used as the test's name, under the same rules as in RoundTrip: letters, digits and
    // underscores, and no duplicates.
    std::string name;
    // Must throw a DecodingError when called; returning normally counts as a failure of the test.
    std::function<void()> decode;
    coding::DecodingError::Kind kind;
    // Where decoding stopped, as keys joined by dots. It is empty for the root, and an array
    // element appears as "Index 1", counted from zero. For a missing key it names the container
    // that lacks it, not the key.
    std::string path;
    /// For typeMismatch the expected type, for keyNotFound the key; empty: not checked.
    std::string subject = {};
    // When given, it is compared in full, and the error must then also have no underlying error.
    // Empty means not checked.
    std::string description = {};
};

constexpr auto typeMismatch = coding::DecodingError::Kind::typeMismatch;
constexpr auto keyNotFound = coding::DecodingError::Kind::keyNotFound;
constexpr auto dataCorrupted = coding::DecodingError::Kind::dataCorrupted;
// The text of the error for a keyed enumeration whose object holds no known case name or more than
// one.
const std::string oneKey = "Invalid number of keys found, expected one.";

/// Decodes as T the wire form of `valid` after `breakIt` has changed it.
template <typename T, typename V>
std::function<void()> broken(V valid, std::function<void(Value&)> breakIt) {
    // Both values are captured by copy because the closure runs after the table was built. Each
    // call encodes a new tree, so a run starts from the intact message.
    return [valid, breakIt] {
        Value wire = tree(valid);
        breakIt(wire);
        decodeWire<T>(wire);
    };
}
template <typename T>
std::function<void()> raw(Value wire) {
    // For messages that are simplest to write out whole, including ones that are not objects at
    // all.
    return [wire] { decodeWire<T>(wire); };
}
// The path leads to the container and the key is given apart from it, so the same helper replaces
// a value or adds a key. For example, path content, echo with key count and value "3" turns the
// number into text.
auto setAt(std::initializer_list<std::string_view> path, std::string key, Value value) {
    // The list's storage ends with the call, so its views are copied into a vector. The characters
    // are not copied and must outlive the closure, which string literals do.
    std::vector<std::string_view> p(path);
    return [p, key, value](Value& wire) {
        // Each key on the path has to exist in the message being broken, since the result of find
        // is followed directly. An empty path leaves the node at the root, so the key is set on
        // the message itself.
        Value* node = &wire;
        for (auto k : p)
            node = node->asObject().find(k);
        node->asObject().set(key, value);
    };
}
// Removes one key and leaves its container in place. Path content, echo with key count leaves an
// echo that still has its message, so the error must name count at content.echo.
auto eraseAt(std::initializer_list<std::string_view> path, std::string key) {
    std::vector<std::string_view> p(path);
    return [p, key](Value& wire) {
        // The walk follows the same rule as in setAt: the containers on the path must be there,
        // and an empty path means the root.
        Value* node = &wire;
        for (auto k : p)
            node = node->asObject().find(k);
        node->asObject().erase(key);
    };
}
// Each entry starts from a valid message and damages one place, so the expected error can have
// just one cause. The kind, the path and often the subject are then fixed exactly.
std::vector<Failure> failures() {
    using Content = Request::Content;
    const Response wrenk = error(VeskXPCError::wrenkFailure(fullFailure()));
    // Two profiles, so that the second can be broken while the first stays valid. The path must
    // then show Index 1.
    const Response profiles = finished(Response::FinishedContent::profiles(
        {profile(ProfileAvatar::workspace()), profile(ProfileAvatar::icon("star", "dark"))}));
    // A row gives name, decoder, kind, path, then optionally subject and description. A wrong
    // number of case names is reported at the enumeration's own path, but a case holding a
    // non-object is reported one step deeper, under the case. An unknown name is a typeMismatch in
    // a keyed enumeration and dataCorrupted in one with raw values, as "LoggedIn" shows.
    std::vector<Failure> all = {
        // Handshake, connect and cancel.
        {"HandshakeVersionAsString", raw<HandshakeRequest>(object({{"version", "1"}})), typeMismatch,
         "version", "Int"},
        {"HandshakeWithoutVersion", raw<HandshakeRequest>(Value::object()), keyNotFound, "", "version"},
        {"HandshakeResponseEmpty", raw<HandshakeResponse>(Value::object()), typeMismatch, "",
         "HandshakeResponse", oneKey},
        {"HandshakeResponseTwoCases",
         raw<HandshakeResponse>(object({{"success", Value::object()}, {"veskUnavailable", Value::object()}})),
         typeMismatch, "", "HandshakeResponse", oneKey},
        {"HandshakeResponseUnknownCaseOnly", raw<HandshakeResponse>(object({{"Success", Value::object()}})),
         typeMismatch, "", "HandshakeResponse", oneKey},
        {"HandshakeResponseBareString", raw<HandshakeResponse>(Value("success")), typeMismatch, ""},
        {"HandshakeResponseCaseHoldsString", raw<HandshakeResponse>(object({{"success", "yes"}})),
         typeMismatch, "success"},
        {"HandshakeResponseCaseHoldsNumber", raw<HandshakeResponse>(object({{"success", 1}})), typeMismatch,
         "success"},
        {"HandshakeResponseCaseHoldsArray",
         raw<HandshakeResponse>(object({{"veskUnavailable", Value::array()}})), typeMismatch,
         "veskUnavailable"},
        {"ConnectWithoutDeviceID", raw<Connect>(object({{"device", "d"}})), keyNotFound, "", "deviceID"},
        {"CancelWithoutRequestID", raw<CancelRequest>(Value::object()), keyNotFound, "", "requestID"},
        {"CancelRequestIDAsText", raw<CancelRequest>(object({{"requestID", requestUUID.uuidString()}})),
         typeMismatch, "requestID", "UUID"},

        // Requests.
        {"RequestWithoutID", broken<Request>(request(Content::echo("hi", 3)), eraseAt({}, "id")), keyNotFound,
         "", "id"},
        {"RequestTwoContentCases",
         broken<Request>(request(Content::echo("hi", 3)),
                         setAt({"content"}, "startTurn", object({{"_0", tree(fullStartConfig())}}))),
         typeMismatch, "content", "Content", oneKey},
        {"RequestUnknownContentCase",
         broken<Request>(request(Content::echo("hi", 3)),
                         setAt({}, "content", object({{"chat", Value::object()}}))),
         typeMismatch, "content", "Content", oneKey},
        {"EchoWithoutCount",
         broken<Request>(request(Content::echo("hi", 3)), eraseAt({"content", "echo"}, "count")), keyNotFound,
         "content.echo", "count"},
        {"EchoCountAsString",
         broken<Request>(request(Content::echo("hi", 3)), setAt({"content", "echo"}, "count", "3")),
         typeMismatch, "content.echo.count"},
        {"UpdateFerneHoldsString",
         broken<Request>(request(Content::updateFerne()), setAt({"content"}, "updateFerne", "now")),
         typeMismatch, "content.updateFerne"},
        {"ProfilesUserAsNumber",
         broken<Request>(request(Content::profiles(UserID("u"))), setAt({"content", "profiles"}, "_0", 7)),
         typeMismatch, "content.profiles._0", "String"},
        {"StartTurnLoginStateWrongCase",
         broken<Request>(request(Content::startTurn(fullStartConfig())),
                         setAt({"content", "startTurn", "_0"}, "loginState", "LoggedIn")),
         dataCorrupted, "content.startTurn._0.loginState"},
        {"StartTurnWithoutFilePaths",
         broken<Request>(request(Content::startTurn(fullStartConfig())),
                         eraseAt({"content", "startTurn", "_0"}, "filePaths")),
         keyNotFound, "content.startTurn._0", "filePaths"},
        {"StartTurnBadFilePath",
         broken<Request>(request(Content::startTurn(fullStartConfig())),
                         setAt({"content", "startTurn", "_0"}, "filePaths", Value(coding::Array{"a", 1}))),
         typeMismatch, "content.startTurn._0.filePaths.Index 1"},
        {"FeedbackWithoutIncludeLogs",
         broken<Request>(request(Content::uploadWrenkFeedback({{"t"}, "c", true, "r"})),
                         eraseAt({"content", "uploadWrenkFeedback", "_0"}, "includeLogs")),
         keyNotFound, "content.uploadWrenkFeedback._0", "includeLogs"},

        // Responses.
        {"ResponseTwoStateCases",
         broken<Response>(
             update(Response::UpdateContent::echo("hi")),
             setAt({"state"}, "finished", object({{"_0", tree(Response::FinishedContent::none())}}))),
         typeMismatch, "state", "State", oneKey},
        {"ResponseUnknownUpdateCase",
         broken<Response>(update(Response::UpdateContent::echo("hi")),
                          setAt({"state", "update"}, "_0", object({{"notACase", Value::object()}}))),
         typeMismatch, "state.update._0", "UpdateContent", oneKey},
        {"ResponseWithoutAgentSession",
         broken<Response>(update(Response::UpdateContent::echo("hi")), eraseAt({}, "agentSessionID")),
         keyNotFound, "", "agentSessionID"},
        {"UpdateEchoUnderZeroOnly",
         broken<Response>(update(Response::UpdateContent::echo("hi")),
                          setAt({"state", "update", "_0"}, "echo", object({{"_0", "hi"}}))),
         keyNotFound, "state.update._0.echo", "message"},
        {"OneBadProfileFailsTheList",
         broken<Response>(profiles,
                          [](Value& wire) {
                              // Index 1 is the second profile. The valid first one does not rescue
                              // the message: a list is read whole or not at all.
                              at(wire, {"state", "finished", "_0", "profiles", "_0"})
                                  .asArray()[1]
                                  .asObject()
                                  .erase("displayName");
                          }),
         keyNotFound, "state.finished._0.profiles._0.Index 1", "displayName"},
        {"FinalResponseWithoutFiles",
         broken<Response>(finished(Response::FinishedContent::finalResponse({"m", {}, "t", std::nullopt})),
                          eraseAt({"state", "finished", "_0", "finalResponse", "_0"}, "files")),
         keyNotFound, "state.finished._0.finalResponse._0", "files"},
        {"StepIconNamesNoCase",
         broken<Response>(update(Response::UpdateContent::cotMessage(minimalStep())),
                          setAt({"state", "update", "_0", "cotMessage", "_0"}, "icon",
                                object({{"sparkle", Value::object()}}))),
         typeMismatch, "state.update._0.cotMessage._0.icon", "CoTMessageElementIcon", oneKey},
        {"StepTypeAsBareString",
         broken<Response>(update(Response::UpdateContent::cotMessage(minimalStep())),
                          setAt({"state", "update", "_0", "cotMessage", "_0"}, "type", "click")),
         typeMismatch, "state.update._0.cotMessage._0.type"},
        {"VariantAsBareString",
         broken<Response>(
             update(Response::UpdateContent::approvalRequest(
                 {ApprovalRequestID("a"),
                  {ApprovalRequest::UIElement::button(
                      {"b", "B", ApprovalRequest::ButtonElementVariant::primary})}})),
             [](Value& wire) {
                 // Replaces the whole first element with one whose variant is the text "primary".
                 // The keyed form would be an object holding an empty object, so the error falls
                 // on variant itself, after the path has passed through Index 0 and button.
                 at(wire, {"state", "update", "_0", "approvalRequest", "_0"})
                     .asObject()
                     .find("elements")
                     ->asArray()[0] = object(
                     {{"button",
                       object({{"_0", object({{"id", "b"}, {"text", "B"}, {"variant", "primary"}})}})}});
             }),
         typeMismatch, "state.update._0.approvalRequest._0.elements.Index 0.button._0.variant"},
        {"LaunchStateWrongCase",
         broken<Response>(update(Response::UpdateContent::launchTracingStatus(
                              {VeskLaunchTracingStatus::State::idle, true})),
                          setAt({"state", "update", "_0", "launchTracingStatus", "_0"}, "state", "Idle")),
         dataCorrupted, "state.update._0.launchTracingStatus._0.state"},

        // Errors.
        {"ErrorWithoutCase",
         broken<Response>(error(VeskXPCError::timeout()), setAt({"state", "error"}, "_0", Value::object())),
         typeMismatch, "state.error._0", "VeskXPCError", oneKey},
        {"ErrorTwoCases",
         broken<Response>(error(VeskXPCError::timeout()),
                          setAt({"state", "error", "_0"}, "veskNeedsUpdate", Value::object())),
         typeMismatch, "state.error._0", "VeskXPCError", oneKey},
        {"ConnectionIssueWithoutReason",
         broken<Response>(error(VeskXPCError::connectionIssue("r")),
                          eraseAt({"state", "error", "_0", "connectionIssue"}, "reason")),
         keyNotFound, "state.error._0.connectionIssue", "reason"},
        {"WrenkFailureWithoutPayload",
         broken<Response>(wrenk, eraseAt({"state", "error", "_0", "wrenkFailure"}, "_0")), keyNotFound,
         "state.error._0.wrenkFailure", "_0"},
        {"WrenkFailureWithoutMessage",
         broken<Response>(wrenk, eraseAt({"state", "error", "_0", "wrenkFailure", "_0"}, "message")),
         keyNotFound, "state.error._0.wrenkFailure._0", "message"},
        {"WrenkFailureStatusAsString",
         broken<Response>(wrenk,
                          setAt({"state", "error", "_0", "wrenkFailure", "_0"}, "httpStatusCode", "503")),
         typeMismatch, "state.error._0.wrenkFailure._0.httpStatusCode"},
    };
    // Unknown kinds are not read as other. "Other" differs from a real case by its capital alone,
    // so the match is exact, and the empty text is refused as well.
    for (const char* kind : {"Other", "", "somethingElse"}) {
        // The empty text would leave the test name without an ending, so it is spelled "empty"
        // there.
        all.push_back(
            {"WrenkFailureKind_" + (*kind ? std::string(kind) : std::string("empty")),
             broken<Response>(wrenk, setAt({"state", "error", "_0", "wrenkFailure", "_0"}, "kind", kind)),
             dataCorrupted, "state.error._0.wrenkFailure._0.kind"});
    }
    return all;
}

// As with the round trips, the fixture only carries the parameter.
class FailureTest : public testing::TestWithParam<Failure> {};

TEST_P(FailureTest, FailsWithTheRightErrorAtTheRightPlace) {
    const Failure& f = GetParam();
    // Only a DecodingError is caught. An exception of another type leaves the body and GoogleTest
    // reports it as a failure.
    try {
        f.decode();
        // Reached when nothing was thrown, which means a malformed message was accepted. It ends
        // the test at once.
        FAIL() << "decoded";
    } catch (const coding::DecodingError& e) {
        EXPECT_EQ(e.kind(), f.kind) << e.swiftDescription();
        // The path is compared in full and not searched for, so an error raised one level too high
        // or too low fails.
        EXPECT_EQ(coding::describe(e.codingPath()), f.path) << e.swiftDescription();
        if (!f.subject.empty()) {
            // The subject has two meanings: for a missing key it is the key's name, for a type
            // mismatch the expected type. Rows that leave it empty check the kind and path alone.
            EXPECT_EQ(f.kind == keyNotFound ? e.key().stringValue : e.expectedType(), f.subject)
                << e.swiftDescription();
        }
        if (!f.description.empty()) {
            EXPECT_EQ(e.debugDescription(), f.description);
            // The mismatch comes from counting the keys and not from a failure further in, so no
            // inner error may be attached.
            EXPECT_EQ(e.context().underlyingError, nullptr);
        }
    }
}

// Each row becomes a test with its own name, so a single failure can be run alone, for example
// Model/FailureTest.FailsWithTheRightErrorAtTheRightPlace/EchoWithoutCount.
INSTANTIATE_TEST_SUITE_P(Model, FailureTest, testing::ValuesIn(failures()),
                         [](const testing::TestParamInfo<Failure>& info) { return info.param.name; });

// ---- names, equality and identity ----

TEST(DisplayName, DependsOnTheCaseAlone) {
    using Content = Request::Content;
    using Update = Response::UpdateContent;
    using Finished = Response::FinishedContent;
    // Start Turn appears twice with very different payloads, and two others use empty ones, to
    // show that the payload has no part in the name.
    const std::pair<Request, std::string_view> requests[] = {
        {request(Content::startTurn(fullStartConfig())), "Start Turn"},
        {request(Content::startTurn(minimalStartConfig())), "Start Turn"},
        {request(Content::uploadWrenkFeedback({})), "Upload Wrenk Feedback"},
        {request(Content::approvalResponse({})), "Approval Response"},
        {request(Content::updateFerne()), "Update Ferne"},
        {request(Content::profiles(UserID("u"))), "Profiles"},
        {request(Content::echo("x", 1)), "Echo"},
    };
    for (const auto& [r, name] : requests)
        EXPECT_EQ(r.name(), name);

    // An update or a finished response is named after its inner case, except that none gives plain
    // "Finished". Both errors give "Error", so the name does not tell which error it was.
    const std::pair<Response, std::string_view> responses[] = {
        {update(Update::ferneWrenkThreadId("t")), "Ferne Wrenk Thread ID"},
        {update(Update::ferneWrenkTurnId("t")), "Ferne Wrenk Turn ID"},
        {update(Update::cotUpdate({})), "CoT Update"},
        {update(Update::cotMessage(fullStep())), "CoT Message"},
        {update(Update::cotMessage(minimalStep())), "CoT Message"},
        {update(Update::preambleAssistantMessage("p")), "Preamble Assistant Message"},
        {update(Update::webSearch("w")), "Web Search"},
        {update(Update::approvalRequest({})), "Approval Request"},
        {update(Update::launchTracingStatus({})), "Launch Tracing Status"},
        {update(Update::echo("e")), "Echo"},
        {finished(Finished::none()), "Finished"},
        {finished(Finished::profiles({})), "Profiles"},
        {finished(Finished::finalResponse({})), "Final Response"},
        {finished(Finished::wrenkFeedbackUploadResult({})), "Wrenk Feedback Upload Result"},
        {error(VeskXPCError::timeout()), "Error"},
        {error(VeskXPCError::connectionIssue("Vesk session disconnected")), "Error"},
    };
    for (const auto& [r, name] : responses)
        EXPECT_EQ(r.name(), name);
}

TEST(Equality, EveryFieldAndPresenceCounts) {
    using Failure = VeskXPC::WrenkFailure;
    // The three values differ only in their optionals, so each comparison below depends on a
    // single field.
    const Failure withDetails{Failure::Kind::other, "m", "d", std::nullopt};
    const Failure withoutDetails{Failure::Kind::other, "m", std::nullopt, std::nullopt};
    const Failure statusZero{Failure::Kind::other, "m", std::nullopt, 0};
    EXPECT_FALSE(withDetails == withoutDetails);
    // A status of 0 and no status are different values, though both might look like "no code" to a
    // reader.
    EXPECT_FALSE(statusZero == withoutDetails);
    EXPECT_FALSE(VeskXPCError::connectionIssue("a") == VeskXPCError::connectionIssue("b"));
    EXPECT_FALSE(VeskXPCError::veskNeedsUpdate() == VeskXPCError::veskUnavailable());

    // Present but empty is not the same as absent. Setting this one field to "" must make the
    // steps unequal.
    VeskAgentCoTMessage emptyThumbnail = minimalStep();
    emptyThumbnail.screenshotThumbnailStoragePath = "";
    EXPECT_FALSE(emptyThumbnail == minimalStep());
    // Same case and same name; the theme is the only difference.
    EXPECT_FALSE(profile(ProfileAvatar::icon("star", "dark")) ==
                 profile(ProfileAvatar::icon("star", "light")));
    // Same payload, different case.
    EXPECT_FALSE(Response::UpdateContent::ferneWrenkThreadId("x") ==
                 Response::UpdateContent::ferneWrenkTurnId("x"));
    // Unequal values may share a hash in general, but here the payloads are identical. Different
    // hashes for this fixed pair show that the case itself goes into the hash.
    EXPECT_NE(platform::hashValue(Response::UpdateContent::ferneWrenkThreadId("x")),
              platform::hashValue(Response::UpdateContent::ferneWrenkTurnId("x")));

    // Order of elements matters.
    ApprovalRequest reordered = approvalRequest();
    // The elements stay the same as a set and only their positions change, so a comparison that
    // ignored order would pass them as equal.
    std::swap(reordered.elements[0], reordered.elements[1]);
    EXPECT_FALSE(reordered == approvalRequest());
}

TEST(Identifiers, AreDistinctTypesComparedByRawValue) {
    // Checked while compiling: passing one kind of id where another is expected is a type error,
    // although all of these hold text.
    static_assert(!std::is_convertible_v<UserID, AccountID>);
    static_assert(!std::is_convertible_v<AccountID, ProfileID>);
    // A plain string does not become an id by itself either, so the type has to be named wherever
    // one is created.
    static_assert(!std::is_convertible_v<std::string, UserID>);
    static_assert(!std::is_same_v<AgentSessionID, ApprovalRequestID>);
    EXPECT_EQ(UserID("u"), UserID("u"));
    // Equal ids must hash alike through std::hash, which unordered containers use by default for
    // their keys.
    EXPECT_EQ(std::hash<UserID>{}(UserID("u")), std::hash<UserID>{}(UserID("u")));
    // An identifier adds no container of its own: it is written as its bare raw value.
    EXPECT_EQ(tree(UserID("u")), Value("u"));
    // The request id wraps a UUID and is written as a UUID item, not as text. This is why the text
    // form of the same id is refused in the failure table.
    EXPECT_EQ(tree(requestID), Value(requestUUID));
}

} // namespace
