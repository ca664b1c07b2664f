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
    args.insert(args.begin(), VESK_XPC_CODEC_PATH);
    return testsupport::runTool(std::move(args), input);
}

const char* echoRequestJSON = R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "agentSessionID": "s1",
    "content": {"echo": {"message": "hi/there", "count": 3}}, "priority": "high"})";

TEST(CodecTool, EncodesJSONToTheWireFormAndBack) {
    const Request expected{RequestID(*platform::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")),
                           AgentSessionID("s1"), Request::Content::echo("hi/there", 3)};

    const ToolRun encoded = codec({"encode", "Request"}, echoRequestJSON);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    const coding::Bytes wire(encoded.out.begin(), encoded.out.end());
    EXPECT_EQ(wire, coding::CBOREncoder().encode(expected)); // the unknown "priority" is gone

    const ToolRun decoded = codec({"decode", "Request"}, encoded.out);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(coding::JSONDecoder().decode<Request>(decoded.out) == expected) << decoded.out;
    EXPECT_NE(decoded.out.find("\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\""), std::string::npos);
    EXPECT_NE(decoded.out.find("hi/there"), std::string::npos);

    const ToolRun hex = codec({"encode", "--hex", "HandshakeResponse"}, R"({"success": {}})");
    EXPECT_EQ(hex.out, "a16773756363657373a0\n");
}

TEST(CodecTool, ReportsTheDecodingErrorWithItsPath) {
    const ToolRun broken = codec({"encode", "Request"}, R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "agentSessionID": "s1", "content": {"echo": {"message": "hi"}}})");
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.out.empty());
    EXPECT_NE(broken.err.find("keyNotFound \"count\" at content.echo"), std::string::npos) << broken.err;

    // A response is no request: its wire bytes do not decode as one.
    const Response response{
        RequestID(platform::UUID()), AgentSessionID("s1"),
        Response::State::error(vtr::VeskXPCError::connectionIssue("Vesk session disconnected"))};
    const coding::Bytes wire = coding::CBOREncoder().encode(response);
    const ToolRun wrongType = codec({"decode", "Request"}, std::string(wire.begin(), wire.end()));
    EXPECT_EQ(wrongType.status, 1);
    EXPECT_NE(wrongType.err.find("keyNotFound \"content\""), std::string::npos) << wrongType.err;

    const ToolRun oneKey = codec({"decode", "--hex", "HandshakeResponse"}, "a0");
    EXPECT_EQ(oneKey.status, 1);
    EXPECT_NE(oneKey.err.find("typeMismatch (expected HandshakeResponse) at the root: Invalid number of keys "
                              "found, expected one."),
              std::string::npos)
        << oneKey.err;

    EXPECT_EQ(codec({"decode", "Nonsense"}, "").status, 2);
}

TEST(CodecTool, PrintsDiagnosticNotationWithoutAType) {
    const ToolRun diag =
        codec({"diag", "--hex"}, "a1 69 72657175657374494 4 d825 50 e621e1f8c36c495a93fc0c247a3e6e5f");
    ASSERT_EQ(diag.status, 0) << diag.err;
    EXPECT_EQ(diag.out, "{\"requestID\": 37(h'e621e1f8c36c495a93fc0c247a3e6e5f')}\n");
}

} // namespace
