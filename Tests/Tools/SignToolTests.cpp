// ferne-sign as a user runs it, with a development CA of its own in a temporary directory.

#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToolRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ToolRun;

/// Runs ferne-sign with the configured root certificate `configuredRoot` (none when empty).
ToolRun ferneSign(std::vector<std::string> arguments, const std::string& configuredRoot = "") {
    // The list is taken by value, so the program path goes into a copy and callers pass only the
    // subcommand and its arguments.
    arguments.insert(arguments.begin(), FERNE_SIGN);
    // An empty root is handed over as nullopt, not as an empty string, which keeps "no root
    // configured" apart from "configured as nothing".
    return testsupport::runTool(std::move(arguments), "",
                                {{"FERNE_CODESIGN_ROOT_CERT",
                                  configuredRoot.empty() ? std::nullopt : std::optional(configuredRoot)}});
}

// The steps build on each other: `root` creates the CA, `sign` uses it, and `verify` needs its
// certificate. The early ones are therefore ASSERTs, since nothing after a failed one could mean
// anything.
TEST(SignTool, SignsFilesAndVerifiesThemAgainstTheRootGiven) {
    testsupport::TemporaryDirectory directory;
    const auto ca = directory / "ca";
    const ToolRun root = ferneSign({"root", "--ca-dir", ca.string()});
    ASSERT_EQ(root.status, 0) << root.err;
    const auto rootCertificate = ca / "root.pem";
    EXPECT_EQ(root.out, rootCertificate.string() + "\n");
    EXPECT_TRUE(fs::exists(rootCertificate));

    const std::string first = (directory / "first").string(), second = (directory / "second").string();
    testsupport::writeFile(first, "first program");
    testsupport::writeFile(second, "second program");
    const ToolRun signing = ferneSign({"sign", "--team", "TEAM7", "--ca-dir", ca.string(), first, second});
    ASSERT_EQ(signing.status, 0) << signing.err;

    const std::string line = ": team TEAM7, signer Ferne Development Signing (TEAM7)\n";
    const ToolRun verified = ferneSign({"verify", "--root", rootCertificate.string(), first, second});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, first + line + second + line);

    // Without --root the configured root is the one; --root wins over it.
    EXPECT_EQ(ferneSign({"verify", first}, rootCertificate.string()).status, 0);
    // This second CA never signed `first`, while the configured root did. Had the configured root
    // been consulted as well, the verification below would end with 0 instead of 1.
    const ToolRun otherRoot = ferneSign({"root", "--ca-dir", (directory / "other").string()});
    const auto unrelated = ferneSign({"verify", "--root", (directory / "other" / "root.pem").string(), first},
                                     rootCertificate.string());
    EXPECT_EQ(unrelated.status, 1);

    // A changed file fails on its own; the others are still reported.
    testsupport::writeFile(second, "second program, changed");
    // One bad file makes the whole run end with 1, yet the good file keeps its line on standard
    // output and the bad one is named on standard error.
    const ToolRun changed = ferneSign({"verify", "--root", rootCertificate.string(), first, second});
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.out, first + line);
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the message begins with the path.
    EXPECT_EQ(changed.err.rfind(second + ": ", 0), 0u) << changed.err;
}

TEST(SignTool, RejectsBadUsage) {
    // In order: no subcommand, no --team, --team without a value, nothing to verify, a stray
    // operand, an unknown option and an unknown subcommand. Status 2 keeps these apart from a
    // failed verification, which gives 1.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{},
                                                                       {"sign", "file"},
                                                                       {"sign", "--team"},
                                                                       {"verify"},
                                                                       {"root", "file"},
                                                                       {"verify", "--quiet", "file"},
                                                                       {"publish", "file"}}) {
        const ToolRun run = ferneSign(arguments);
        // front() on an empty vector is undefined, so the case without arguments prints an empty
        // string.
        EXPECT_EQ(run.status, 2) << (arguments.empty() ? "" : arguments.front());
        EXPECT_NE(run.err.find("usage: ferne-sign"), std::string::npos);
    }
}

} // namespace
