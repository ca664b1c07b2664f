// The seed streams and the inputs the message fuzzer once failed on, run through its body; each
// one that fails is reported by its file name.

#include "Tests/Support/FuzzReplay.h"
#include "Tests/VeskXPCInterface/FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const std::filesystem::path kHere = VESK_XPC_INTERFACE_TESTS_DIR;

} // namespace

TEST(MessageStreamFuzzRegressions, RegressionInputsAndSeedsPass) {
    for (const char* dir : {"corpus/fuzz_xpc_messages"}) {
        for (const auto& failure :
             testsupport::replayFuzzInputs(kHere / dir, xpcinterfacetest::fuzzMessageStream))
            ADD_FAILURE() << failure;
    }
}
