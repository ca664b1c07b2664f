/*
 * Checks the type-erased value Any: how it prints, names its type, compares, unwraps optionals,
 * hashes and carries hooks. Two kinds of equality are kept apart: == needs the same held type on
 * both sides, while isEqual first looks through optionals. In the cases here the two descriptions
 * differ only for a bare string, which is quoted and escaped in the debug form; a string inside a
 * container or an optional is quoted in both.
 */
#include "Platform/Foundation/Any.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UUID.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

using platform::Any;

namespace {

// Has neither == nor description(), so an Any holding it prints the bare type name and compares
// unequal even to itself.
struct Opaque {
    int x = 0;
};

// Supplies what Opaque lacks: description() provides the printed text and == makes two held values
// comparable.
struct Named {
    std::string name;
    std::string description() const { return "Named(" + name + ")"; }
    friend bool operator==(const Named&, const Named&) = default;
};

} // namespace

TEST(Any, DescriptionsReadAsStringInterpolation) {
    using Map = std::map<std::string, std::int64_t>;
    struct Case {
        Any value;
        std::string description;
        std::string debugDescription;
    };
    // The number cases pin down where exponents begin: 0.0001 stays decimal but 0.00001 becomes
    // 1e-05, and 1e16 is written out while 1.5e20 is not. An absent optional prints nil, whereas a
    // present one that holds an absent one prints Optional(nil). An empty map prints [:], which
    // keeps it distinct from the empty array [].
    const std::vector<Case> cases = {
        {std::string("x"), "x", "\"x\""},
        {"a\"b\n", "a\"b\n", "\"a\\\"b\\n\""},
        {std::int64_t{42}, "42", "42"},
        {-7, "-7", "-7"},
        {std::uint64_t{18446744073709551615ULL}, "18446744073709551615", "18446744073709551615"},
        {true, "true", "true"},
        {1.0, "1.0", "1.0"},
        {0.1, "0.1", "0.1"},
        {-1.5, "-1.5", "-1.5"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "1e-05", "1e-05"},
        {1e16, "10000000000000000.0", "10000000000000000.0"},
        {1.5e20, "1.5e+20", "1.5e+20"},
        {std::optional<std::int64_t>(), "nil", "nil"},
        {std::optional<std::int64_t>(3), "Optional(3)", "Optional(3)"},
        {std::optional<std::string>("x"), "Optional(\"x\")", "Optional(\"x\")"},
        {std::optional<std::optional<int>>(std::optional<int>()), "Optional(nil)", "Optional(nil)"},
        {std::vector<std::string>{"a", "b"}, "[\"a\", \"b\"]", "[\"a\", \"b\"]"},
        {std::vector<int>{}, "[]", "[]"},
        {Map{{"a", 1}, {"b", 2}}, "[\"a\": 1, \"b\": 2]", "[\"a\": 1, \"b\": 2]"},
        {Map{}, "[:]", "[:]"},
        {std::vector<Any>{1, "x", std::optional<int>()}, "[1, \"x\", nil]", "[1, \"x\", nil]"},
        {Named{"n"}, "Named(n)", "Named(n)"},
        {Opaque{}, "Opaque", "Opaque"},
        {Any(), "()", "()"},
        {platform::Date::fromTimeIntervalSinceReferenceDate(0), "2001-01-01 00:00:00 +0000",
         "2001-01-01 00:00:00 +0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.description(), c.description) << c.value.typeName();
        EXPECT_EQ(c.value.debugDescription(), c.debugDescription) << c.value.typeName();
    }
}

TEST(Any, TypeNamesAreUnqualified) {
    EXPECT_EQ(Any(std::string()).typeName(), "String");
    // Names follow the Swift spelling, not the C++ one, and type arguments are translated too: a
    // map of vectors of double becomes a Dictionary of Array<Double>.
    EXPECT_EQ(Any(std::int64_t{1}).typeName(), "Int");
    EXPECT_EQ(Any(std::optional<std::int64_t>()).typeName(), "Optional<Int>");
    EXPECT_EQ(Any(std::map<std::string, std::vector<double>>()).typeName(),
              "Dictionary<String, Array<Double>>");
    EXPECT_EQ(Any(Opaque{}).typeName(), "Opaque");
    EXPECT_EQ(Any(platform::UUID()).typeName(), "UUID");
}

TEST(Any, EqualityNeedsSameTypeAndOperator) {
    EXPECT_EQ(Any(1), Any(1));
    EXPECT_NE(Any(1), Any(2));
    EXPECT_NE(Any(1), Any(std::int64_t{1})); // different dynamic types
    EXPECT_NE(Any(1), Any("1"));
    EXPECT_EQ(Any(Named{"a"}), Any(Named{"a"}));
    Any opaque = Opaque{};
    EXPECT_FALSE(opaque.isEquatable());
    EXPECT_NE(opaque, opaque); // no == for the type: never equal, not even to itself
    // The vectors compare element by element with Any's own ==, so the held types must match at
    // each position as well as the values.
    EXPECT_EQ(Any(std::vector<Any>{1, "x"}), Any(std::vector<Any>{1, "x"}));
}

TEST(Any, DynamicEqualityLooksThroughOptionals) {
    struct Case {
        Any first, second;
        bool equal;
    };
    // Optional layers are removed from both sides before comparing, so 1 equals an int wrapped
    // twice. An absent optional equals another absent one but not a value. Unwrapping converts
    // nothing, which is why 1 and "1" differ, and Opaque stays unequal for lack of an ==.
    const std::vector<Case> cases = {
        {1, 1, true},
        {1, std::optional<int>(1), true},
        {1, std::optional<std::optional<int>>(1), true},
        {1, std::optional<int>(), false},
        {std::optional<int>(1), 1, true},
        {std::optional<int>(1), std::optional<int>(1), true},
        {std::optional<int>(), 1, false},
        {std::optional<int>(), std::optional<int>(), true},
        {1, "1", false},
        {Opaque{}, Opaque{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.first.isEqual(c.second), c.equal)
            << c.first.debugDescription() << " vs " << c.second.debugDescription();
}

TEST(Any, OptionalUnwrap) {
    Any absent = std::optional<std::string>();
    EXPECT_TRUE(absent.isOptional());
    EXPECT_TRUE(absent.isAbsent());
    // An empty result alone does not mean absent: the bare int below gives the same. isOptional()
    // and isAbsent() tell the two apart.
    EXPECT_FALSE(absent.unwrapped());

    // The 3 sits inside two optional layers. unwrapped() removes one and leaves an optional<int>,
    // while fullyUnwrapped() and as<int>() reach the number itself.
    Any present = std::optional<std::optional<int>>(3);
    EXPECT_FALSE(present.isAbsent());
    auto once = present.unwrapped();
    ASSERT_TRUE(once);
    EXPECT_TRUE(once->is<std::optional<int>>());
    EXPECT_EQ(present.fullyUnwrapped()->as<int>(), 3);
    EXPECT_EQ(present.as<int>(), 3);
    EXPECT_FALSE(present.as<std::string>());

    Any bare = 5;
    EXPECT_FALSE(bare.isOptional());
    EXPECT_FALSE(bare.isAbsent());
    EXPECT_FALSE(bare.unwrapped());
    EXPECT_EQ(*bare.get<int>(), 5);
    // get() matches the exact held type and gives a null pointer otherwise; a long does not match
    // an int, even where the number would fit.
    EXPECT_EQ(bare.get<long>(), nullptr);
}

TEST(Any, HashAgreesWithEquality) {
    EXPECT_EQ(Any(std::string("a")).hashValue(), Any(std::string("a")).hashValue());
    EXPECT_TRUE(Any(platform::UUID()).isHashable());
    EXPECT_FALSE(Any(Opaque{}).isHashable());
    // Unequal values may share a hash in general; this check and the next hold for these
    // particular inputs.
    EXPECT_NE(Any(std::string("a")).hashValue(), Any(std::string("b")).hashValue());
    // Values of different types never compare equal; the same bits hash apart too.
    EXPECT_NE(Any(1).hashValue(), Any(1L).hashValue());
}

TEST(Any, HooksTravelWithCopies) {
    // The struct type itself is the key under which hook<Encode>() finds the hook.
    struct Encode {
        std::string (*fn)(const Any&);
    };
    Any plain = 7;
    // withHook() returns a new value and leaves `plain` without the hook.
    Any hooked = plain.withHook(Encode{[](const Any& v) { return "<" + v.description() + ">"; }});
    EXPECT_EQ(plain.hook<Encode>(), nullptr);
    Any copy = hooked;
    ASSERT_NE(copy.hook<Encode>(), nullptr);
    // The hook receives the Any it is to work on: 7 describes itself as "7", which gives "<7>".
    EXPECT_EQ(copy.hook<Encode>()->fn(copy), "<7>");
    EXPECT_EQ(copy, plain); // hooks do not take part in equality
}
