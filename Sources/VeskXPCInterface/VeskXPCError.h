/*
 * Describes request failures as values that can be compared, hashed and coded under fixed names.
 * An agent failure is a record of a kind, a message and two optional details; the outer error
 * holds one of six case structs, one of which wraps that record. Static tables tie members and
 * cases to their coded names, so the structs need no encode or decode code of their own. A caller
 * builds an error through a static factory, which fills a case struct and lets it convert to the
 * outer type.
 */
#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vtr {

namespace VeskXPC {

/// A failed turn of the coding agent, as the agent host describes it.
struct WrenkFailure {
    /// Closed list; `other` is a member like the rest, not a catch-all for unknown strings.
    enum class Kind {
        // The order matters in one place: the first enumerator is the one a value-initialised Kind
        // takes.
        contextWindowExceeded,
        usageLimitExceeded,
        serverOverloaded,
        internalServerError,
        unauthorized,
        badRequest,
        threadRollbackFailed,
        sandboxError,
        httpConnectionFailed,
        responseStreamConnectionFailed,
        responseStreamDisconnected,
        responseTooManyFailedAttempts,
        other,
    };
    // Argument-dependent lookup finds this friend from a Kind, whose value is ignored. A new
    // enumerator needs a pair here too, or the table has no string for it. The strings are the
    // coded form, so changing one changes what peers must send and accept.
    friend constexpr auto codingRawValues(Kind) {
        using std::pair;
        return platform::coding::rawValues(
            pair{Kind::contextWindowExceeded, "contextWindowExceeded"},
            pair{Kind::usageLimitExceeded, "usageLimitExceeded"},
            pair{Kind::serverOverloaded, "serverOverloaded"},
            pair{Kind::internalServerError, "internalServerError"}, pair{Kind::unauthorized, "unauthorized"},
            pair{Kind::badRequest, "badRequest"}, pair{Kind::threadRollbackFailed, "threadRollbackFailed"},
            pair{Kind::sandboxError, "sandboxError"},
            pair{Kind::httpConnectionFailed, "httpConnectionFailed"},
            pair{Kind::responseStreamConnectionFailed, "responseStreamConnectionFailed"},
            pair{Kind::responseStreamDisconnected, "responseStreamDisconnected"},
            pair{Kind::responseTooManyFailedAttempts, "responseTooManyFailedAttempts"},
            pair{Kind::other, "other"});
    }

    // The empty braces give the first enumerator, so a default-made failure has kind
    // contextWindowExceeded, not other. Set the kind explicitly.
    Kind kind{};
    std::string message;
    // An absent value and an empty string are different here, and equality tells them apart.
    std::optional<std::string> additionalDetails;
    std::optional<std::int64_t> httpStatusCode;

    // Ties each key to a member pointer. Renaming a member leaves the coded form alone as long as
    // its key string stays the same.
    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("kind", &WrenkFailure::kind),
                                        field("message", &WrenkFailure::message),
                                        field("additionalDetails", &WrenkFailure::additionalDetails),
                                        field("httpStatusCode", &WrenkFailure::httpStatusCode));
    }
    // Compares all four members, so two failures of the same kind with different messages are
    // unequal.
    friend bool operator==(const WrenkFailure&, const WrenkFailure&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

} // namespace VeskXPC

/// The case structs of VeskXPCError; VeskXPCError inherits them so they read as VeskXPCError::Timeout.
struct VeskXPCErrorCases {
    // Cases without data have no members to compare, so two values of the same one are always
    // equal; which case is held is the whole information.
    struct VeskNeedsUpdate {
        friend bool operator==(const VeskNeedsUpdate&, const VeskNeedsUpdate&) = default;
    };
    struct VeskUnavailable {
        friend bool operator==(const VeskUnavailable&, const VeskUnavailable&) = default;
    };
    struct ClientNeedsUpdate {
        friend bool operator==(const ClientNeedsUpdate&, const ClientNeedsUpdate&) = default;
    };
    // Inside this struct and its heirs the short name WrenkFailure means this case, which hides
    // the record of the same name. The record therefore needs its VeskXPC:: qualifier.
    struct WrenkFailure {
        VeskXPC::WrenkFailure failure;
        friend bool operator==(const WrenkFailure&, const WrenkFailure&) = default;
    };
    // The reason takes part in equality: two connection issues with different texts are different
    // errors.
    struct ConnectionIssue {
        std::string reason;
        friend bool operator==(const ConnectionIssue&, const ConnectionIssue&) = default;
    };
    struct Timeout {
        friend bool operator==(const Timeout&, const Timeout&) = default;
    };
};

/// The error that ends a request with a failure: the payload of a response in state `error`.
/// A coded value, never thrown. The broker itself only ever creates `connectionIssue`.
struct VeskXPCError
    : VeskXPCErrorCases,
      platform::coding::KeyedEnum<VeskXPCErrorCases::VeskNeedsUpdate, VeskXPCErrorCases::VeskUnavailable,
                                  VeskXPCErrorCases::ClientNeedsUpdate, VeskXPCErrorCases::WrenkFailure,
                                  VeskXPCErrorCases::ConnectionIssue, VeskXPCErrorCases::Timeout> {
    using KeyedEnum::KeyedEnum;

    // Each factory returns its case struct, which converts implicitly through a constructor
    // inherited from KeyedEnum.
    static VeskXPCError veskNeedsUpdate() { return VeskNeedsUpdate{}; }
    static VeskXPCError veskUnavailable() { return VeskUnavailable{}; }
    static VeskXPCError clientNeedsUpdate() { return ClientNeedsUpdate{}; }
    // Takes the record by value and moves it into the case, so a caller that passes a temporary or
    // a moved value avoids copying its strings.
    static VeskXPCError wrenkFailure(VeskXPC::WrenkFailure failure) {
        return WrenkFailure{std::move(failure)};
    }
    static VeskXPCError connectionIssue(std::string reason) { return ConnectionIssue{std::move(reason)}; }
    static VeskXPCError timeout() { return Timeout{}; }

    static auto codingCases() {
        using platform::coding::caseOf;
        using platform::coding::field;
        // Each case type in the base list has an entry here. The wrapped record is stored under
        // the key "_0" and the connection text under "reason"; the other four cases list no
        // fields.
        return platform::coding::cases(
            caseOf<VeskNeedsUpdate>("veskNeedsUpdate"), caseOf<VeskUnavailable>("veskUnavailable"),
            caseOf<ClientNeedsUpdate>("clientNeedsUpdate"),
            caseOf<WrenkFailure>("wrenkFailure", field("_0", &WrenkFailure::failure)),
            caseOf<ConnectionIssue>("connectionIssue", field("reason", &ConnectionIssue::reason)),
            caseOf<Timeout>("timeout"));
    }
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

} // namespace vtr
