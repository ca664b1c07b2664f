/*
 * Reads several errors through their common base and checks domain, code, description() and what()
 * for each, so that the two ways to get the text can't drift apart.
 */
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URLError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Errors without a description of their own read as the runtime bridges them.
TEST(Error, ErrorsWithoutTheirOwnDescriptionBridgeAlike) {
    struct Case {
        const char* name;
        // A reference, so the derived error is read through its base without being sliced; the
        // errors are declared before the table and outlive it.
        const platform::Error& error;
        const char* domain;
        long code;
        std::string description;
    };
    // Built without a code, it is expected to report 1, in code() and in the generated text.
    const platform::BridgedError plain("CoreToolbelt.NonOptionalError");
    const platform::BridgedError withCase("Module.Failure", 3);
    const platform::URLError cancelled(platform::URLError::cancelled);
    // A description given at construction replaces the generated sentence, while domain and code
    // stay as they are.
    const platform::URLError described(platform::URLError::timedOut, "The request timed out.");
    const Case cases[] = {
        {"a bridged type", plain, "CoreToolbelt.NonOptionalError", 1,
         "The operation couldn’t be completed. (CoreToolbelt.NonOptionalError error 1.)"},
        {"a bridged case", withCase, "Module.Failure", 3,
         "The operation couldn’t be completed. (Module.Failure error 3.)"},
        {"a URL error", cancelled, "NSURLErrorDomain", -999,
         "The operation couldn’t be completed. (NSURLErrorDomain error -999.)"},
        {"a URL error with a description", described, "NSURLErrorDomain", -1001, "The request timed out."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.domain(), c.domain) << c.name;
        EXPECT_EQ(c.error.code(), c.code) << c.name;
        EXPECT_EQ(c.error.description(), c.description) << c.name;
        EXPECT_EQ(std::string(c.error.what()), c.description) << c.name;
    }
}

} // namespace
