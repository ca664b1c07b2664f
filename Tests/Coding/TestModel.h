/*
 * Gives the coding tests a set of record and enum types to encode and decode. Each type describes
 * itself through a static table of keys and members or cases, or through a list of raw values, and
 * the coding library works from these tables. Request is the outermost message: it holds a
 * Content, whose cases lead to StartTurn, Echo or Profiles. AllKinds stands apart and gathers
 * differently typed fields for round trips. Defaulted equality lets a test compare a decoded value
 * with the original in one step.
 */
#pragma once

// A small message model in the shape of the system's: typed identifiers, records with optional
// fields, a raw-value enum and keyed enums with and without payloads.

#include "Platform/Coding/Coding.h"

#include <optional>
#include <string>
#include <vector>

namespace codingtest {

using platform::coding::field;
using platform::coding::fields;

// The tag enums have no values and serve only to make distinct types, so one identifier cannot be
// passed where the other is expected.
enum class RequestIDTag {};
using RequestID = platform::coding::Tagged<RequestIDTag, platform::UUID>;
enum class UserIDTag {};
using UserID = platform::coding::Tagged<UserIDTag, std::string>;

enum class LoginState { loggedIn, loggedOut };
// The parameter is unnamed because only its type matters: it selects this overload for LoginState.
// An enumerator added to the enum needs its own pair here.
constexpr auto codingRawValues(LoginState) {
    return platform::coding::rawValues(std::pair{LoginState::loggedIn, "loggedIn"},
                                       std::pair{LoginState::loggedOut, "loggedOut"});
}

struct StartConfig {
    std::string prompt;
    std::vector<std::string> files;
    LoginState loginState = LoginState::loggedOut;
    // A user may be absent, which is different from a user identifier with empty text.
    std::optional<UserID> userID;

    static auto codingFields() {
        return fields(field("prompt", &StartConfig::prompt), field("files", &StartConfig::files),
                      field("loginState", &StartConfig::loginState), field("userID", &StartConfig::userID));
    }
    friend bool operator==(const StartConfig&, const StartConfig&) = default;
};

// It has no field table of its own; the member is given its key in the case table of Content.
struct StartTurn {
    StartConfig config;
    friend bool operator==(const StartTurn&, const StartTurn&) = default;
};
// Unlike StartTurn and Profiles, it carries its own field table, and its entry in Content lists no
// fields.
struct Echo {
    std::string message;
    std::int64_t count = 0;
    static auto codingFields() {
        return fields(field("message", &Echo::message), field("count", &Echo::count));
    }
    friend bool operator==(const Echo&, const Echo&) = default;
};
struct Profiles {
    UserID userID;
    friend bool operator==(const Profiles&, const Profiles&) = default;
};

struct Content : platform::coding::KeyedEnum<StartTurn, Echo, Profiles> {
    using KeyedEnum::KeyedEnum;
    // Each alternative of the base is bound to its key. StartTurn and Profiles name their single
    // member "_0" here, while the Echo entry gives only the case name. A new alternative must be
    // added to the base's list as well as to this table.
    static auto codingCases() {
        using platform::coding::caseOf;
        return platform::coding::cases(caseOf<StartTurn>("startTurn", field("_0", &StartTurn::config)),
                                       caseOf<Echo>("echo"),
                                       caseOf<Profiles>("profiles", field("_0", &Profiles::userID)));
    }
};

// Without members, any two values are equal, so only the chosen case tells one HandshakeResponse
// from another.
struct Success {
    friend bool operator==(const Success&, const Success&) = default;
};
struct ClientNeedsUpdate {
    friend bool operator==(const ClientNeedsUpdate&, const ClientNeedsUpdate&) = default;
};
struct HandshakeResponse : platform::coding::KeyedEnum<Success, ClientNeedsUpdate> {
    using KeyedEnum::KeyedEnum;
    // Both cases are payload-free, so neither entry lists a field.
    static auto codingCases() {
        using platform::coding::caseOf;
        return platform::coding::cases(caseOf<Success>("success"),
                                       caseOf<ClientNeedsUpdate>("clientNeedsUpdate"));
    }
};

struct Request {
    RequestID id;
    Content content;
    std::optional<platform::URL> origin;

    static auto codingFields() {
        return fields(field("id", &Request::id), field("content", &Request::content),
                      field("origin", &Request::origin));
    }
    friend bool operator==(const Request&, const Request&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

/// One field of every node kind. Not default-constructible (URL), so it decodes by aggregate
/// initialisation in table order.
struct AllKinds {
    std::string s;
    std::int64_t i;
    std::uint64_t u;
    double d;
    bool b;
    // The round-trip tests leave this empty, so an absent value is covered along with the present
    // ones.
    std::optional<std::string> none;
    platform::UUID id;
    platform::URL url;
    platform::Date date;
    platform::coding::Data data;
    std::vector<std::int64_t> list;
    std::map<std::string, std::vector<bool>> map;
    // Holds a tree of arbitrary shape, so values without a fixed C++ type are covered too, such as
    // mixed arrays and nested nulls.
    platform::coding::Value any;

    // The entries must follow the declaration order of the members, since decoding fills the
    // aggregate by position. A new member belongs at the same place in both, and also in the
    // brace-initialised values of the JSON and property list tests.
    static auto codingFields() {
        return fields(field("s", &AllKinds::s), field("i", &AllKinds::i), field("u", &AllKinds::u),
                      field("d", &AllKinds::d), field("b", &AllKinds::b), field("none", &AllKinds::none),
                      field("id", &AllKinds::id), field("url", &AllKinds::url),
                      field("date", &AllKinds::date), field("data", &AllKinds::data),
                      field("list", &AllKinds::list), field("map", &AllKinds::map),
                      field("any", &AllKinds::any));
    }
    friend bool operator==(const AllKinds&, const AllKinds&) = default;
};

} // namespace codingtest
