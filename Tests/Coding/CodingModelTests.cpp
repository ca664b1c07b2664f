// The Codable model: records, keyed enums (the one-key rule), raw-value enums, typed
// identifiers, hashing, coding paths and strategies, over the value tree.

#include "Tests/Coding/TestModel.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

using namespace platform::coding;
using namespace codingtest;

namespace {

// Dereferenced during static initialisation, so the text has to parse. Tests compare this value
// with UUIDs that have been through the tree.
const platform::UUID kID = *platform::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

Value parseJSON(std::string_view json) {
    return JSONDecoder().parse(json);
}

template <typename T>
T decodeJSON(std::string_view json) {
    return JSONDecoder().decode<T>(json);
}

// Decodes with default settings, so a strategy set on a test's own decoder has no effect here. An
// exception of another type is not caught and ends the calling test.
template <typename T>
DecodingError decodeFailure(std::string_view json) {
    try {
        decodeJSON<T>(json);
    } catch (const DecodingError& e) {
        return e;
    }
    ADD_FAILURE() << "decoding succeeded: " << json;
    return DecodingError::dataCorrupted({});
}

std::string sortedJSON(const auto& value) {
    JSONEncoder encoder;
    // Sorted keys give one fixed text per value, which lets the tests compare whole documents as
    // strings.
    encoder.outputFormatting = JSONEncoder::OutputFormatting::sortedKeys;
    return encoder.encode(value);
}

} // namespace

TEST(CodingModel, RecordWritesFieldsAndLeavesAbsentOptionalsOut) {
    StartConfig config{"hello", {"/a", "/b"}, LoginState::loggedIn, std::nullopt};
    // Forward slashes come out escaped, so "/a" is written with a backslash before the slash. The
    // empty userID leaves no key at all, not a null.
    EXPECT_EQ(sortedJSON(config), R"({"files":["\/a","\/b"],"loginState":"loggedIn","prompt":"hello"})");
    config.userID = UserID("u1");
    EXPECT_EQ(sortedJSON(config),
              R"({"files":["\/a","\/b"],"loginState":"loggedIn","prompt":"hello","userID":"u1"})");
}

TEST(CodingModel, RecordDecodingIgnoresExtraKeysAndTreatsAbsentOrNullOptionalsAsNoValue) {
    const auto a =
        decodeJSON<StartConfig>(R"({"prompt":"p","files":[],"loginState":"loggedOut","extra":{"x":1}})");
    EXPECT_EQ(a, (StartConfig{"p", {}, LoginState::loggedOut, std::nullopt}));
    // An explicit null must read the same as the missing key in the first document.
    const auto b =
        decodeJSON<StartConfig>(R"({"prompt":"p","files":[],"loginState":"loggedOut","userID":null})");
    EXPECT_FALSE(b.userID);
}

TEST(CodingModel, MissingRequiredFieldIsKeyNotFoundAtTheContainerPath) {
    // The payload of startTurn has no label, so its record lies under "_0". That record has prompt
    // and loginState but no files.
    const auto e = decodeFailure<Request>(
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","content":{"startTurn":{"_0":{"prompt":"p","loginState":"loggedIn"}}}})");
    EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(e.key().stringValue, "files");
    // The path stops at the record that lacks the key. The key itself is reported apart, through
    // key(), and is not appended to the path.
    EXPECT_EQ(describe(e.codingPath()), "content.startTurn._0");
    EXPECT_EQ(e.debugDescription(),
              R"(No value associated with key CodingKeys(stringValue: "files", intValue: nil) ("files").)");
}

TEST(CodingModel, KeyedEnumWritesOneKeyWithPayloadUnderLabelsOrUnderscoreZero) {
    // Three shapes of payload: Echo puts its labelled values straight under the case key, Profiles
    // puts its single unlabelled value under "_0", and a case without values writes an empty
    // object.
    EXPECT_EQ(sortedJSON(Content(Echo{"hi", 2})), R"({"echo":{"count":2,"message":"hi"}})");
    EXPECT_EQ(sortedJSON(Content(Profiles{UserID("u")})), R"({"profiles":{"_0":"u"}})");
    EXPECT_EQ(sortedJSON(HandshakeResponse(Success{})), R"({"success":{}})");
    // A case without payload still needs an object as its value, but whatever keys that object
    // holds are ignored.
    EXPECT_EQ(decodeJSON<HandshakeResponse>(R"({"clientNeedsUpdate":{"whatever":1}})"),
              HandshakeResponse(ClientNeedsUpdate{}));
    // Only keys that name a case count towards the one-key rule, so "zzz" beside "echo" leaves
    // exactly one. Extra keys inside the payload are ignored too.
    EXPECT_EQ(decodeJSON<Content>(R"({"zzz":1,"echo":{"message":"m","count":3,"more":true}})"),
              Content(Echo{"m", 3}));
}

TEST(CodingModel, OneKeyRuleFailuresAreTypeMismatchesNamingTheEnum) {
    // The documents hold no key, one key that names no case, and two keys that both name cases.
    // The first two count as zero matches and the third as two, so all three fail alike.
    for (const char* json :
         {R"({"request":{"content":{}}})", R"({"request":{"content":{"bogus":{}}}})",
          R"({"request":{"content":{"echo":{"message":"m","count":1},"profiles":{"_0":"u"}}}})"}) {
        struct Wrapper {
            Content content;
            static auto codingFields() { return fields(field("content", &Wrapper::content)); }
        };
        // Two records around the enum give the error a path of two keys, which shows that it is
        // placed at the enum's own container and not at one of the keys inside.
        struct Outer {
            Wrapper request;
            static auto codingFields() { return fields(field("request", &Outer::request)); }
        };
        const auto e = decodeFailure<Outer>(json);
        EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch) << json;
        EXPECT_EQ(e.expectedType(), "Content") << json;
        EXPECT_EQ(describe(e.codingPath()), "request.content") << json;
        EXPECT_EQ(e.debugDescription(), "Invalid number of keys found, expected one.") << json;
        // The error is raised by the rule itself and wraps no other error.
        EXPECT_FALSE(e.context().underlyingError) << json;
    }
}

TEST(CodingModel, CaseValueThatIsNoKeyedContainerIsATypeMismatch) {
    // Success carries no values, yet its case value must still be an object. Null counts as a type
    // mismatch here, unlike null for a plain String field, which is reported as valueNotFound.
    for (const char* json :
         {R"({"success":"x"})", R"({"success":1})", R"({"success":[]})", R"({"success":null})"}) {
        const auto e = decodeFailure<HandshakeResponse>(json);
        EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch) << json;
        EXPECT_EQ(describe(e.codingPath()), "success") << json;
    }
}

TEST(CodingModel, MissingPayloadKeyIsKeyNotFound) {
    const auto e = decodeFailure<Content>(R"({"echo":{"message":"m"}})");
    EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(e.key().stringValue, "count");
    // The labels are read from the object under the case key, so the path ends at "echo" and the
    // missing label is given by key().
    EXPECT_EQ(describe(e.codingPath()), "echo");
    EXPECT_EQ(decodeFailure<Content>(R"({"profiles":{}})").key().stringValue, "_0");
}

TEST(CodingModel, RawValueEnumAndTaggedIdentifierCodeAsBareValues) {
    // Raw strings match exactly, including case: "LoggedIn" finds no case and gives nullopt, not
    // an error.
    EXPECT_EQ(rawValue(LoginState::loggedOut), "loggedOut");
    EXPECT_EQ(fromRawValue<LoginState>("loggedIn"), LoginState::loggedIn);
    EXPECT_EQ(fromRawValue<LoginState>("LoggedIn"), std::nullopt);
    // The identifier adds no layer of its own. A UUID inside one stays a UUID node in the tree and
    // is not turned into text.
    EXPECT_EQ(encodeToValue(RequestID(kID)), Value(kID));
    EXPECT_EQ(encodeToValue(UserID("u")), Value("u"));

    // A string is the right kind of value for this enum, so an unknown one is corrupted data and
    // not a type mismatch.
    const auto e = decodeFailure<LoginState>(R"("sleeping")");
    EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(e.debugDescription(), "Cannot initialize LoginState from invalid String value sleeping");
}

TEST(CodingModel, SingleValueMismatchesNameExpectedAndFoundKinds) {
    struct Case {
        const char* json;
        DecodingError::Kind kind;
        const char* description;
    };
    // The kind of error depends on what was found: another kind of value is a typeMismatch, null
    // is valueNotFound, and a number that Int cannot hold, such as 1.5, is dataCorrupted.
    const Case cases[] = {
        {R"({"message":1,"count":1})", DecodingError::Kind::typeMismatch,
         "Expected to decode String but found a number instead."},
        {R"({"message":null,"count":1})", DecodingError::Kind::valueNotFound,
         "Expected String value but found null instead."},
        {R"({"message":"m","count":true})", DecodingError::Kind::typeMismatch,
         "Expected to decode Int but found bool instead."},
        {R"({"message":"m","count":1.5})", DecodingError::Kind::dataCorrupted,
         "Parsed JSON number <1.5> does not fit in Int."},
        {R"({"message":"m","count":[]})", DecodingError::Kind::typeMismatch,
         "Expected to decode Int but found an array instead."},
    };
    for (const auto& c : cases) {
        const auto e = decodeFailure<Echo>(c.json);
        EXPECT_EQ(e.kind(), c.kind) << c.json;
        EXPECT_EQ(e.debugDescription(), c.description) << c.json;
    }
    EXPECT_EQ(decodeJSON<Echo>(R"({"message":"m","count":2.0})").count,
              2); // integral doubles read as integers
    // The range of the target type decides: 300 is above the Int8 maximum of 127, and -1 is below
    // the zero at which an unsigned type starts.
    EXPECT_EQ(decodeFailure<std::int8_t>("300").debugDescription(),
              "Parsed JSON number <300> does not fit in Int8.");
    EXPECT_EQ(decodeFailure<std::uint32_t>("-1").kind(), DecodingError::Kind::dataCorrupted);
}

TEST(CodingModel, ArrayElementFailureFailsTheWholeArrayWithItsIndexInThePath) {
    // The second file is a number. Indices count from zero, so the path is "files" followed by
    // "Index 1".
    const auto e = decodeFailure<StartConfig>(R"({"prompt":"p","files":["a",2],"loginState":"loggedIn"})");
    EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
    // Asserted, not just expected, because the next lines read element 1 of the path.
    ASSERT_EQ(e.codingPath().size(), 2u);
    EXPECT_EQ(e.codingPath()[1].stringValue, "Index 1");
    EXPECT_EQ(e.codingPath()[1].intValue, 1);
}

TEST(CodingModel, HashAgreesWithEqualityAndFeedsCasePosition) {
    const Request a{RequestID(kID), Content(Echo{"hi", 2}), platform::URL::fromString("https://x.test/")};
    Request b = a;
    EXPECT_EQ(a.hashValue(), b.hashValue());
    // Clearing the optional makes the two requests unequal. Unequal values may share a hash in
    // general, so the check below is about these two values.
    b.origin.reset();
    EXPECT_NE(a.hashValue(), b.hashValue());
    // Same payload bytes under different cases must not collide by construction.
    EXPECT_NE(platform::hashValue(HandshakeResponse(Success{})),
              platform::hashValue(HandshakeResponse(ClientNeedsUpdate{})));
    // Raw-value enumerations hash as their raw string, typed identifiers as their raw value.
    EXPECT_EQ(platform::hashValue(LoginState::loggedIn), platform::hashValue(std::string("loggedIn")));
    // An identifier must hash like the bare value it holds, with nothing mixed in for its type.
    EXPECT_EQ(platform::hashValue(UserID("u")), platform::hashValue(std::string("u")));
    // Inserting the same request twice needs both the hash and the equality to agree for the
    // second one to be dropped.
    std::unordered_set<Request, platform::Hash> set{a, a};
    EXPECT_EQ(set.size(), 1u);
    // Objects hash regardless of key order, as they compare.
    EXPECT_EQ(parseJSON(R"({"a":1,"b":2})"), parseJSON(R"({"b":2,"a":1})"));
    EXPECT_EQ(parseJSON(R"({"a":1,"b":2})").hashValue(), parseJSON(R"({"b":2,"a":1})").hashValue());
}

TEST(CodingModel, ValueTreeCarriesTypedNodesForLaterDecoding) {
    const Request request{RequestID(kID), Content(Profiles{UserID("u")}),
                          platform::URL::fromString("https://x.test/a")};
    const Value tree = encodeToValue(request);
    ASSERT_TRUE(tree.asObject().find("id"));
    EXPECT_EQ(tree.asObject().find("id")->kind(), Value::Kind::uuid);
    EXPECT_EQ(tree.asObject().find("origin")->kind(), Value::Kind::url);
    // The tree still holds UUID and URL nodes, so the request can be rebuilt without going through
    // text.
    EXPECT_EQ(decode<Request>(tree), request);
    // A tree read from CBOR has no textual scalars: a string where a UUID belongs is a mismatch.
    Value wrong = tree;
    // Replaces the UUID node with its text form. The other entries keep their typed nodes.
    wrong.asObject().set("id", Value(kID.uuidString()));
    EXPECT_THROW(decode<Request>(wrong), DecodingError);
    // The JSON decoder accepts the very same tree, since JSON has no UUID type and carries one as
    // text. The strictness therefore depends on which decoder reads the tree.
    EXPECT_EQ(JSONDecoder().decode<Request>(wrong), request);
}

TEST(CodingModel, KeyStrategiesConvertBetweenCamelAndSnakeCase) {
    struct Row {
        const char* camel;
        const char* snake;
    };
    // A run of capitals is one word whose last capital starts the next word if a small letter
    // follows: myURLValue splits into my, URL and Value. A digit stays with the word before it, so
    // value2Go becomes value2_go.
    for (const auto& r :
         {Row{"cfDetails", "cf_details"}, Row{"conversationDetailMetadata", "conversation_detail_metadata"},
          Row{"myURLValue", "my_url_value"}, Row{"id", "id"}, Row{"value2Go", "value2_go"}}) {
        EXPECT_EQ(KeyEncodingStrategy::snakeCase(r.camel), r.snake);
    }
    EXPECT_EQ(KeyDecodingStrategy::camelCase("conversation_detail_metadata"), "conversationDetailMetadata");
    // Underscores at the start and end are kept and only inner ones join words, so
    // "__private_key_" loses just the one between private and key.
    EXPECT_EQ(KeyDecodingStrategy::camelCase("__private_key_"), "__privateKey_");
    EXPECT_EQ(KeyDecodingStrategy::camelCase("alreadyCamel"), "alreadyCamel");
    // Whether a key may be renamed: every key the conversion changes says so.
    const auto snake = KeyDecodingStrategy::convertFromSnakeCase();
    // A custom function could rename any key, so the strategy has to answer that every key may
    // change.
    const auto custom =
        KeyDecodingStrategy::custom([](std::string_view key) { return std::string(key) + "!"; });
    // The answer may be true for a key that stays as it is, but it must not be false for one that
    // changes. "_v" contains an underscore and so counts as changeable, though leading underscores
    // are kept.
    for (const std::string_view key : {"v", "cf_details", "_v", "v_", "a_b_", "id"}) {
        EXPECT_EQ(snake.mayChange(key), key.find('_') != std::string_view::npos) << key;
        EXPECT_TRUE(snake.mayChange(key) || snake.apply(key) == key) << key;
        EXPECT_TRUE(custom.mayChange(key)) << key;
        EXPECT_FALSE(KeyDecodingStrategy::useDefaultKeys().mayChange(key)) << key;
    }

    struct Snaky {
        std::string cfDetails;
        static auto codingFields() { return fields(field("cfDetails", &Snaky::cfDetails)); }
    };
    JSONEncoder encoder;
    encoder.keyEncodingStrategy = KeyEncodingStrategy::convertToSnakeCase();
    EXPECT_EQ(encoder.encode(Snaky{"x"}), R"({"cf_details":"x"})");
    JSONDecoder decoder;
    decoder.keyDecodingStrategy = KeyDecodingStrategy::convertFromSnakeCase();
    EXPECT_EQ(decoder.decode<Snaky>(R"({"cf_details":"a"})").cfDetails, "a");
    // A key without underscores passes through the conversion unchanged, so a document already in
    // camel case still finds the field.
    EXPECT_EQ(decoder.decode<Snaky>(R"({"cfDetails":"b"})").cfDetails, "b");
}

TEST(CodingModel, DateStrategies) {
    // The half second shows whether a strategy keeps fractions. The year 2001 began 978307200
    // seconds after 1970, and 1714566645.5 - 978307200 = 736259445.5, the default form.
    const auto date = platform::Date::fromTimeIntervalSince1970(1714566645.5);
    JSONEncoder encoder;
    EXPECT_EQ(encoder.encode(date), "736259445.5"); // seconds since 2001 by default
    encoder.dateEncodingStrategy = DateEncodingStrategy::secondsSince1970();
    EXPECT_EQ(encoder.encode(date), "1714566645.5");
    encoder.dateEncodingStrategy = DateEncodingStrategy::millisecondsSince1970();
    // Multiplying by 1000 turns the half second into 500 milliseconds, so the number is written
    // without a fraction.
    EXPECT_EQ(encoder.encode(date), "1714566645500");
    // The date encoded next is a whole second, because the expected text has no fractional part.
    encoder.dateEncodingStrategy = DateEncodingStrategy::iso8601();
    EXPECT_EQ(encoder.encode(platform::Date::fromTimeIntervalSince1970(1714566645)),
              R"("2024-05-01T12:30:45Z")");

    JSONDecoder decoder;
    EXPECT_EQ(decoder.decode<platform::Date>("736259445.5"), date);
    decoder.dateDecodingStrategy = DateDecodingStrategy::secondsSince1970();
    EXPECT_EQ(decoder.decode<platform::Date>("1714566645.5"), date);
    decoder.dateDecodingStrategy = DateDecodingStrategy::iso8601();
    // The offset is taken off the local time: 14:30:45 at +02:00 is 12:30:45 UTC, the same instant
    // as in the encoding check above.
    EXPECT_EQ(decoder.decode<platform::Date>(R"("2024-05-01T14:30:45+02:00")"),
              platform::Date::fromTimeIntervalSince1970(1714566645));
    // This helper uses its own decoder with the default strategy, which wants a number, so any
    // string is a type mismatch. The block below sends the same text to the ISO 8601 strategy and
    // gets that strategy's own message.
    EXPECT_EQ(decodeFailure<platform::Date>(R"("2024-05-01")").kind(), DecodingError::Kind::typeMismatch);
    try {
        decoder.decode<platform::Date>(R"("2024-05-01")");
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.debugDescription(), "Expected date string to be ISO8601-formatted.");
    }
    // A custom strategy receives the decoder and chooses how to read the value. This one takes the
    // length of a string as seconds, so "abc" gives 3.
    decoder.dateDecodingStrategy = DateDecodingStrategy::custom([](const Decoder& d) {
        return platform::Date::fromTimeIntervalSince1970(static_cast<double>(d.decodeString().size()));
    });
    EXPECT_EQ(decoder.decode<platform::Date>(R"("abc")"), platform::Date::fromTimeIntervalSince1970(3));
}

TEST(CodingModel, UserInfoReachesNestedDecoders) {
    struct Probe {
        bool sawFlag = false;
        // Reads only the user info and never the value, which is why null is accepted in the
        // document. The pointer form of any_cast gives null for another stored type, so the flag
        // means that a bool entry is present, whatever it holds.
        static Probe decode(const Decoder& d) {
            const auto it = d.userInfo().find(CodingUserInfoKey{"flag"});
            return Probe{it != d.userInfo().end() && std::any_cast<bool>(&it->second)};
        }
        void encode(Encoder& e) const { e.encodeNil(); }
    };
    JSONDecoder decoder;
    decoder.userInfo[CodingUserInfoKey{"flag"}] = true;
    // An array and a map lie between the root and the probe, so the user info has to be handed
    // down through two levels of containers.
    const auto probes = decoder.decode<std::vector<std::map<std::string, Probe>>>(R"([{"a":null}])");
    EXPECT_TRUE(probes.at(0).at("a").sawFlag);
}

namespace {
// Writes nothing when `skip`, else its number; reads a number, and 7 for an absent key or null.
struct Optionalish {
    std::int64_t number = 0;
    bool skip = false;
    friend bool operator==(const Optionalish&, const Optionalish&) = default;
};
struct Holder {
    Optionalish a;
    std::int64_t b = 0;
    static auto codingFields() { return fields(field("a", &Holder::a), field("b", &Holder::b)); }
};
} // namespace

template <>
struct platform::coding::Coding<Optionalish> {
    static void encode(const Optionalish& value, Encoder& encoder) {
        // With `skip` set the encoder is left untouched, and that is how a keyed container can
        // tell that the value wrote nothing.
        if (!value.skip)
            encoder.singleValueContainer().encode(value.number);
    }
    static Optionalish decode(const Decoder& decoder) { return {decoder.decodeInt64()}; }
    // Providing this function is what makes the field optional for decoding. The value 7 differs
    // from the member's default of 0, so a test can tell the two apart.
    static Optionalish missingKeyValue() { return {7}; }
};

TEST(CodingModel, MissingKeyValueStandsInForAnAbsentKeyOrNullOnly) {
    EXPECT_EQ(decodeJSON<Holder>(R"({"b":1})").a, Optionalish{7});
    EXPECT_EQ(decodeJSON<Holder>(R"({"a":null,"b":1})").a, Optionalish{7});
    EXPECT_EQ(decodeJSON<Holder>(R"({"a":3,"b":1})").a, Optionalish{3});
    EXPECT_EQ(decodeFailure<Holder>(R"({"a":"x","b":1})").kind(), DecodingError::Kind::typeMismatch);
    // A type without the policy keeps the required-field rule.
    EXPECT_EQ(decodeFailure<Holder>(R"({"a":3})").kind(), DecodingError::Kind::keyNotFound);
}

TEST(CodingModel, KeyedContainerLeavesNoKeyForAValueThatWritesNothing) {
    // The number 5 is set in both holders, so only `skip` decides whether "a" appears.
    EXPECT_EQ(sortedJSON(Holder{{5, true}, 1}), R"({"b":1})");
    EXPECT_EQ(sortedJSON(Holder{{5, false}, 1}), R"({"a":5,"b":1})");

    Value root;
    EncodingOptions options;
    Encoder encoder(root, options);
    auto container = encoder.container();
    container.encode("a", std::int64_t{1});
    // Writing nothing under a key that already has a value must leave that value alone, so "a"
    // stays 1 and is neither removed nor set to null.
    container.encode("a", Optionalish{9, true});
    // An empty optional encoded directly into a container writes null, whereas a record leaves out
    // the key of an empty optional field.
    container.encode("n", std::optional<std::int64_t>{});
    EXPECT_EQ(JSONEncoder::write(root, JSONEncoder::OutputFormatting::sortedKeys), R"({"a":1,"n":null})");
}

TEST(CodingModel, UserInfoValueReadsOnlyAnEntryOfExactlyThatType) {
    UserInfo info{{CodingUserInfoKey{"n"}, std::int64_t{4}}, {CodingUserInfoKey{"s"}, std::string("x")}};
    // Asserted first because the next line dereferences the pointer.
    ASSERT_NE(userInfoValue<std::int64_t>(info, {"n"}), nullptr);
    EXPECT_EQ(*userInfoValue<std::int64_t>(info, {"n"}), 4);
    // The entry was stored as std::int64_t. Asking for int finds nothing even though 4 would fit,
    // because the lookup matches the type and converts no numbers.
    EXPECT_EQ(userInfoValue<int>(info, {"n"}), nullptr);
    EXPECT_EQ(userInfoValue<std::int64_t>(info, {"s"}), nullptr);
    EXPECT_EQ(userInfoValue<std::int64_t>(info, {"absent"}), nullptr);
}

TEST(CodingModel, SetsCodeAsArraysAndReadARepeatedElementOnce) {
    // std::set iterates in ascending order, so the array comes out sorted whatever order the
    // elements were given in.
    EXPECT_EQ(JSONEncoder().encode(std::set<std::int64_t>{3, 1, 2}), "[1,2,3]");
    EXPECT_EQ(decodeJSON<std::set<std::int64_t>>("[2,1,2]"), (std::set<std::int64_t>{1, 2}));
    EXPECT_EQ(decodeJSON<std::unordered_set<std::string>>(R"(["a","a"])").size(), 1u);
    // An element of the wrong type fails the whole set, as it does for an array, and the path
    // gives its position in the document.
    EXPECT_EQ(decodeFailure<std::set<std::int64_t>>(R"([1,"x"])").codingPath(),
              (CodingPath{CodingKey::index(1)}));
}

namespace {

/// A member that counts how often it is default-made; it codes as a bare string.
struct Tally {
    // Shared by every Tally in the program and never reset, so a test has to compare two readings
    // and not rely on the total.
    static inline int defaultMade = 0;
    std::string text;

    // Only this constructor counts. Building from a string, copying and moving leave the counter
    // as it is.
    Tally() { ++defaultMade; }
    explicit Tally(std::string text) : text(std::move(text)) {}
    void encode(Encoder& encoder) const { encoder.encode(text); }
    static Tally decode(const Decoder& decoder) { return Tally(decoder.decodeString()); }
    friend bool operator==(const Tally&, const Tally&) = default;
};

/// Every member in the table, in declaration order.
struct InOrder {
    Tally first;
    std::int64_t number = 0;
    Tally second;
    static auto codingFields() {
        return fields(field("first", &InOrder::first), field("number", &InOrder::number),
                      field("second", &InOrder::second));
    }
};

/// Same members, listed in another order than declared (one that braced initialisation accepts).
struct Shuffled {
    Tally first;
    std::int64_t number = 0;
    Tally second;
    // `first` and `second` have the same type, so pairing decoded values with members by table
    // position would still compile but would swap "a" and "b".
    static auto codingFields() {
        return fields(field("second", &Shuffled::second), field("number", &Shuffled::number),
                      field("first", &Shuffled::first));
    }
};

/// A member left out of the table keeps its default.
struct Partial {
    Tally first;
    Tally skipped{"kept"};
    Tally second;
    // Two entries describe three members of one type. Filling by position would put the value of
    // "second" into `skipped`.
    static auto codingFields() {
        return fields(field("first", &Partial::first), field("second", &Partial::second));
    }
};

} // namespace

TEST(CodingModel, RecordDecodesEachFieldIntoItsMemberWhateverTheTableOrder) {
    constexpr std::string_view json = R"({"first":"a","number":7,"second":"b"})";
    const auto inOrder = decodeJSON<InOrder>(json);
    EXPECT_EQ(inOrder.first.text, "a");
    EXPECT_EQ(inOrder.number, 7);
    EXPECT_EQ(inOrder.second.text, "b");
    // Built from the decoded fields: past the type's first decoding, no member is made only to be
    // overwritten.
    const int afterFirst = Tally::defaultMade;
    // The second decoding is the one measured: both Tally members must be built from their decoded
    // strings, so the counter does not move.
    decodeJSON<InOrder>(json);
    EXPECT_EQ(Tally::defaultMade, afterFirst);

    const auto shuffled = decodeJSON<Shuffled>(json);
    EXPECT_EQ(shuffled.first.text, "a");
    EXPECT_EQ(shuffled.number, 7);
    EXPECT_EQ(shuffled.second.text, "b");

    // The document does offer a value for "skipped", but the table does not list it, so the key is
    // treated as unknown and the member keeps "kept".
    const auto partial = decodeJSON<Partial>(R"({"first":"a","skipped":"x","second":"b"})");
    EXPECT_EQ(partial.first.text, "a");
    EXPECT_EQ(partial.skipped.text, "kept");
    EXPECT_EQ(partial.second.text, "b");
}

namespace {
// Coded by hand through nested containers of every kind, each made from a temporary one, down to
// one leaf; the leaf holds the path its encoder reported, and decoding keeps the decoder's.
struct DeepLeaf {
    std::string path;
    static DeepLeaf decode(const Decoder& decoder) {
        auto list = decoder.container().nestedUnkeyedContainer("list");
        // Steps over the null at index 0, so the next container is taken from index 1. Without
        // this, the path and the element read would both be wrong.
        list.skip();
        // The containers made along this chain are destroyed at the end of the statement, so
        // `leaf` must keep its value and its full path without them.
        const Decoder leaf = list.nestedContainer().nestedContainer("inner").superDecoder("leaf");
        return {describe(leaf.codingPath())};
    }
    void encode(Encoder& encoder) const {
        auto list = encoder.container().nestedUnkeyedContainer("list");
        // Fills index 0, which puts the nested object at "Index 1" and matches the element that
        // decoding skips.
        list.encodeNil();
        Encoder leaf = list.nestedContainer().nestedContainer("inner").superEncoder("leaf");
        // The encoder's path is read before the value is written and becomes that value, so the
        // finished document shows what the encoder reported.
        leaf.encodeValue(Value(describe(leaf.codingPath())));
    }
};
struct DeepHolder {
    DeepLeaf wrap;
    static auto codingFields() { return fields(field("wrap", &DeepHolder::wrap)); }
};
} // namespace

TEST(CodingModel, NestedContainersReportThePathFromTheRootOfTheDocument) {
    // Each step adds one key: the holder's field gives "wrap", then come the list, the position
    // after the null, the inner object and the leaf.
    const std::string expected = "wrap.list.Index 1.inner.leaf";
    EXPECT_EQ(sortedJSON(DeepHolder{}),
              R"({"wrap":{"list":[null,{"inner":{"leaf":")" + expected + R"("}}]}})");
    // The leaf's value of 0 is never read. Decoding replaces it with the path the decoder reports,
    // which has to equal the encoder's.
    EXPECT_EQ(decodeJSON<DeepHolder>(R"({"wrap":{"list":[null,{"inner":{"leaf":0}}]}})").wrap.path, expected);
}
