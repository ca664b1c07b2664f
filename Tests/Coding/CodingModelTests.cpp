#include <gtest/gtest.h>

#include "Tests/Coding/TestModel.h"

using namespace platform::coding;
using namespace codingtest;

TEST(CodingModel, RecordRoundTripsThroughTheTree) {
    Request request{RequestID(), Content(Echo{"hi", 2}), std::nullopt};
    const Value tree = encodeToValue(request);
    EXPECT_EQ(decode<Request>(tree), request);
}
