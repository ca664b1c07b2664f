/*
 * Checks the type-erased coding helpers by comparing them with the plain coders on the same
 * values. Point supplies a type that codes normally and Failing one that refuses, so both the JSON
 * text and the path of an error can be followed through the wrapper. The last test covers decoding
 * whose target type comes from the receiving expression.
 */
#include "CoreToolbelt/AnyCodingKey.h"
#include "CoreToolbelt/AnyEncodable.h"
#include "CoreToolbelt/JSONDecoding.h"

#include "Platform/Coding/Coding.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;

namespace {

struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("x", &Point::x), field("y", &Point::y));
    }
    friend bool operator==(const Point&, const Point&) = default;
};

struct Failing {
    void encode(platform::coding::Encoder& encoder) const {
        // Carries the encoder's own path into the error, which lets a test see where in the
        // surrounding value the failure happened.
        throw platform::coding::EncodingError::invalidValue("Failing", {encoder.codingPath(), "refused", {}});
    }
    static Failing decode(const platform::coding::Decoder&) { return {}; }
};

} // namespace

TEST(AnyCodingKey, MadeFromTextOnly) {
    const vtr::AnyCodingKey key("name");
    EXPECT_EQ(key.stringValue, "name");
    EXPECT_FALSE(key.intValue);
    // A number alone yields no key, as the factory returns an empty result.
    EXPECT_FALSE(vtr::AnyCodingKey::fromIntValue(3));
    EXPECT_EQ(key.description(), R"(AnyCodingKey(stringValue: "name", intValue: nil))");
}

TEST(AnyEncodable, EncodesExactlyAsTheWrappedValue) {
    const Point p{1, 2};
    EXPECT_EQ(JSONEncoder().encode(vtr::AnyEncodable(p)), JSONEncoder().encode(p));
    std::map<std::string, vtr::AnyEncodable> mixed;
    mixed.emplace("n", vtr::AnyEncodable(42));
    mixed.emplace("s", vtr::AnyEncodable(std::string("a")));
    mixed.emplace("l", vtr::AnyEncodable(std::vector<Point>{p}));
    JSONEncoder encoder;
    // Fixes the key order so that the output can be compared as text.
    encoder.outputFormatting = JSONEncoder::OutputFormatting::sortedKeys;
    EXPECT_EQ(encoder.encode(mixed), R"({"l":[{"x":1,"y":2}],"n":42,"s":"a"})");

    try {
        // Element 0 encodes and element 1 throws, hence the path "Index 1". The reason "refused"
        // shows the wrapper adds no error of its own.
        JSONEncoder().encode(
            std::vector<vtr::AnyEncodable>{vtr::AnyEncodable(1), vtr::AnyEncodable(Failing{})});
        FAIL();
    } catch (const platform::coding::EncodingError& e) {
        EXPECT_EQ(e.debugDescription(), "refused"); // passed through unchanged
        EXPECT_EQ(platform::coding::describe(e.codingPath()), "Index 1");
    }
}

TEST(JSONDecoding, DecodeInfersTheTypeFromTheCallSite) {
    const JSONDecoder decoder;
    const Point p = vtr::decode(decoder, R"({"x":3,"y":4})");
    EXPECT_EQ(p, (Point{3, 4}));
    const std::vector<std::string> list = vtr::decode(decoder, R"(["a","b"])");
    EXPECT_EQ(list.size(), 2u);
    // With no variable to name the type, the inner cast to Point selects it. The missing "y" then
    // makes the conversion throw.
    EXPECT_THROW(static_cast<void>(static_cast<Point>(vtr::decode(decoder, R"({"x":3})"))),
                 platform::coding::DecodingError);
}
