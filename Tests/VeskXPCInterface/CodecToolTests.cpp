// The message codec tool, run as a process the way a peer's test suite would run it.

#include "Tests/Support/ToolRun.h"

#include "VeskXPCInterface/VeskXPCInterface.h"

#include "Platform/Coding/Coding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vtr::VeskXPC;
namespace coding = platform::coding;

using testsupport::ToolRun;

/// Runs the tool with `input` on its standard input.
ToolRun codec(std::vector<std::string> args, const std::string& input) {
    // The tool's path goes first because the list is the whole command line. Callers pass only
    // what follows it, so an empty list runs the tool with no arguments.
    args.insert(args.begin(), VESK_XPC_CODEC_PATH);
    return testsupport::runTool(std::move(args), input);
}

// The id, session, message and count match the Request built in the next test. "priority" belongs
// to no field, so it shows what encoding does with a key outside the model.
const char* echoRequestJSON = R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "agentSessionID": "s1",
    "content": {"echo": {"message": "hi/there", "count": 3}}, "priority": "high"})";

TEST(CodecTool, EncodesJSONToTheWireFormAndBack) {
    const Request expected{RequestID(*platform::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")),
                           AgentSessionID("s1"), Request::Content::echo("hi/there", 3)};

    // The JSON goes in as text and the wire form comes out as raw bytes on standard output. Those
    // same bytes are fed back to decode below, so the two commands are checked as inverses.
    const ToolRun encoded = codec({"encode", "Request"}, echoRequestJSON);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    const coding::Bytes wire(encoded.out.begin(), encoded.out.end());
    EXPECT_EQ(wire, coding::CBOREncoder().encode(expected)); // the unknown "priority" is gone

    const ToolRun decoded = codec({"decode", "Request"}, encoded.out);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    // The printed JSON is read back and compared as a Request, which leaves the tool's spacing and
    // key order free. The two text searches after it pin what a parser would hide: the UUID in
    // upper case and the slash without a backslash.
    EXPECT_TRUE(coding::JSONDecoder().decode<Request>(decoded.out) == expected) << decoded.out;
    EXPECT_NE(decoded.out.find("\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\""), std::string::npos);
    EXPECT_NE(decoded.out.find("hi/there"), std::string::npos);

    const ToolRun hex = codec({"encode", "--hex", "HandshakeResponse"}, R"({"success": {}})");
    // a1 opens a map of one pair, 67 a text of seven bytes, the next seven bytes spell success,
    // and a0 is the empty map it holds. Hex output ends in a newline.
    EXPECT_EQ(hex.out, "a16773756363657373a0\n");
}

TEST(CodecTool, ReportsTheDecodingErrorWithItsPath) {
    const ToolRun broken = codec({"encode", "Request"}, R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "agentSessionID": "s1", "content": {"echo": {"message": "hi"}}})");
    // Status 1 means the input was read but did not decode. Nothing may reach standard output
    // then, or a caller could take a partial message for a result.
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.out.empty());
    EXPECT_NE(broken.err.find("keyNotFound \"count\" at content.echo"), std::string::npos) << broken.err;

    // A response is no request: its wire bytes do not decode as one.
    const Response response{
        RequestID(platform::UUID()), AgentSessionID("s1"),
        Response::State::error(vtr::VeskXPCError::connectionIssue("Vesk session disconnected"))};
    // A response carries id, agentSessionID and state, so the keys it shares with a request are
    // present and the failure names content.
    const coding::Bytes wire = coding::CBOREncoder().encode(response);
    const ToolRun wrongType = codec({"decode", "Request"}, std::string(wire.begin(), wire.end()));
    EXPECT_EQ(wrongType.status, 1);
    EXPECT_NE(wrongType.err.find("keyNotFound \"content\""), std::string::npos) << wrongType.err;

    // a0 is an empty map, so the number of case names found is zero where exactly one is expected.
    const ToolRun oneKey = codec({"decode", "--hex", "HandshakeResponse"}, "a0");
    EXPECT_EQ(oneKey.status, 1);
    EXPECT_NE(oneKey.err.find("typeMismatch (expected HandshakeResponse) at the root: Invalid number of keys "
                              "found, expected one."),
              std::string::npos)
        << oneKey.err;

    const ToolRun missing = codec({"encode", "Request"}, R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "agentSessionID": "s1", "content": {"echo": {"message": "hi", "count": null}}})");
    // A key that is present but null is reported as valueNotFound, unlike the absent count above,
    // which is keyNotFound. Searching backwards from position 0 and expecting 0 means the text
    // must start with this prefix.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("vesk-xpc-codec: valueNotFound", 0), 0u) << missing.err;

    // The map promises one pair and its key a text of one byte, but the input ends before that
    // byte.
    const ToolRun truncated = codec({"diag", "--hex"}, "a1 61");
    EXPECT_EQ(truncated.status, 1);
    EXPECT_EQ(truncated.err.rfind("vesk-xpc-codec: dataCorrupted", 0), 0u) << truncated.err;
}

TEST(CodecTool, PrintsDiagnosticNotationWithoutAType) {
    // Spaces in hex input are skipped even in the middle of a byte: "494 4" reads as 49 44, the
    // letters ID that end requestID.
    const ToolRun diag =
        codec({"diag", "--hex"}, "a1 69 72657175657374494 4 d825 50 e621e1f8c36c495a93fc0c247a3e6e5f");
    ASSERT_EQ(diag.status, 0) << diag.err;
    EXPECT_EQ(diag.out, "{\"requestID\": 37(h'e621e1f8c36c495a93fc0c247a3e6e5f')}\n");

    // Every other kind of item: simple values, a negative integer, a float that happens to be whole,
    // text with characters that need escaping, a URL, a date and a byte string.
    const ToolRun kinds = codec({"diag", "--hex"}, "a2 6161 89 f5 f4 f6 21 fb3ff0000000000000 6461225c1f"
                                                   " d8206a68747470733a2f2f782f c1fb3ff8000000000000"
                                                   " 4201ff 6162 00");
    // The array header 89 announces nine items. Among them 21 is -2, since a negative integer
    // stores -1 minus its value, and the whole float prints as 1.0 so that it stays distinct from
    // an integer.
    ASSERT_EQ(kinds.status, 0) << kinds.err;
    EXPECT_EQ(kinds.out,
              "{\"a\": [true, false, null, -2, 1.0, \"a\\\"\\\\\\u001f\", 32(\"https://x/\"), 1(1.5), "
              "h'01ff'], \"b\": 0}\n");
}

TEST(CodecTool, ListsTheTypesItAccepts) {
    const ToolRun types = codec({"types"}, "");
    ASSERT_EQ(types.status, 0) << types.err;
    // Names are matched as whole lines, because Request also occurs inside HandshakeRequest and
    // Request.Content. The added newline lets the first line match like the others.
    const std::string listed = "\n" + types.out;
    for (const std::string name :
         {"HandshakeRequest", "HandshakeResponse", "Request", "Response", "Connect", "CancelRequest",
          "Request.Content", "Response.State", "Response.UpdateContent", "Response.FinishedContent",
          "VeskXPCError", "Profile", "VeskAgentFinalResponse"})
        EXPECT_NE(listed.find("\n" + name + "\n"), std::string::npos) << name;
}

TEST(CodecTool, RejectsBadUsageWithStatusTwo) {
    // Status 2 covers a wrong command line and also hex that cannot be read: "a00" has an odd
    // number of digits and "zz" has none. Bytes that are readable but malformed give status 1
    // instead.
    for (const auto& [arguments, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, ""},
             {{"convert", "Request"}, ""},
             {{"encode"}, "{}"},
             {{"encode", "Request", "Response"}, "{}"},
             {{"decode", "Nonsense"}, ""},
             {{"diag", "Request"}, "a0"},
             {{"diag", "--hex"}, "a00"},
             {{"diag", "--hex"}, "zz"}}) {
        const ToolRun run = codec(arguments, input);
        EXPECT_EQ(run.status, 2) << (arguments.empty() ? "no arguments" : arguments.front()) << " " << input;
        EXPECT_NE(run.err.find("usage: vesk-xpc-codec"), std::string::npos);
    }
}

} // namespace
