/*
 * Checks that the single-case types of BackendEnvironment share one JSON shape, an object keyed by
 * the case name, and that they list and identify their case. One template holds the coding checks
 * and runs for both the outer type and the nested Auth0, so the two must keep the same form and
 * error text.
 */
#include "BuildInfo/BackendEnvironment.h"

#include "Platform/Coding/CodingErrors.h"
#include "Platform/Coding/JSON.h"

#include <gtest/gtest.h>

namespace {

using vtr::BackendEnvironment;

template <typename T>
void expectOneKeyForm() {
    platform::coding::JSONEncoder encoder;
    EXPECT_EQ(encoder.encode(T::production), R"({"production":{}})");
    platform::coding::JSONDecoder decoder;
    EXPECT_EQ(decoder.decode<T>(R"({"production":{}})"), T::production);
    // Unknown keys are skipped, both beside the case and inside it. The "expected one" count below
    // therefore covers known keys: staging alone counts as none.
    EXPECT_EQ(decoder.decode<T>(R"({"production":{"ignored":1},"other":2})"), T::production);
    for (const char* json : {"{}", R"({"staging":{}})"}) {
        try {
            decoder.decode<T>(json);
            ADD_FAILURE() << json << " decoded";
        } catch (const platform::coding::DecodingError& error) {
            EXPECT_EQ(error.kind(), platform::coding::DecodingError::Kind::typeMismatch) << json;
            EXPECT_EQ(error.context().debugDescription, "Invalid number of keys found, expected one.")
                << json;
        }
    }
    // The value under the case key must be an object.
    EXPECT_THROW(decoder.decode<T>(R"({"production":true})"), platform::coding::DecodingError);
}

TEST(BackendEnvironmentTest, CodesInTheOneKeyForm) {
    expectOneKeyForm<BackendEnvironment>();
    expectOneKeyForm<BackendEnvironment::Auth0>();
}

TEST(BackendEnvironmentTest, EverySingleCaseTypeListsItsCase) {
    EXPECT_EQ(BackendEnvironment::Kind::allCases(), std::vector{BackendEnvironment::Kind::production});
    EXPECT_EQ(BackendEnvironment::Auth0::allCases(), std::vector{BackendEnvironment::Auth0::production});
    EXPECT_EQ(BackendEnvironment::production.id(), BackendEnvironment::production);
}

} // namespace
