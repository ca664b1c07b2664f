/*
 * Value types for a user profile and its picture, together with the tables that map them to their
 * encoded form. The avatar is one of four cases, built through static factories, and a profile
 * holds one beside its identifiers. The coding library reads the key names from the two tables, so
 * those strings are the wire format and both ends must agree on them.
 */
#pragma once

#include "VeskXPCInterface/Identifiers.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/URL.h"

#include <cstddef>
#include <string>
#include <utility>

namespace vtr::VeskXPC {

/// The case structs of ProfileAvatar, inherited so they read as ProfileAvatar::Icon.
struct ProfileAvatarCases {
    struct Url {
        platform::URL url;
        friend bool operator==(const Url&, const Url&) = default;
    };
    struct Initials {
        std::string initials;
        friend bool operator==(const Initials&, const Initials&) = default;
    };
    // Carries no data, so two values of this case are always equal.
    struct Workspace {
        friend bool operator==(const Workspace&, const Workspace&) = default;
    };
    struct Icon {
        std::string name;
        std::string theme;
        friend bool operator==(const Icon&, const Icon&) = default;
    };
};

/// The picture that stands for a profile.
struct ProfileAvatar : ProfileAvatarCases,
                       platform::coding::KeyedEnum<ProfileAvatarCases::Url, ProfileAvatarCases::Initials,
                                                   ProfileAvatarCases::Workspace, ProfileAvatarCases::Icon> {
    using KeyedEnum::KeyedEnum;

    // The returned case struct becomes a ProfileAvatar through the constructors inherited from
    // KeyedEnum.
    static ProfileAvatar url(platform::URL url) { return Url{std::move(url)}; }
    static ProfileAvatar initials(std::string initials) { return Initials{std::move(initials)}; }
    static ProfileAvatar workspace() { return Workspace{}; }
    static ProfileAvatar icon(std::string name, std::string theme) {
        return Icon{std::move(name), std::move(theme)};
    }

    // The case name is the outer key and the fields sit inside it; "_0" is the key of a payload
    // without a label. For example, initials("AB") is encoded as {"initials": {"_0": "AB"}} and
    // workspace() as {"workspace": {}}.
    static auto codingCases() {
        using platform::coding::caseOf;
        using platform::coding::field;
        return platform::coding::cases(
            caseOf<Url>("url", field("_0", &Url::url)),
            caseOf<Initials>("initials", field("_0", &Initials::initials)), caseOf<Workspace>("workspace"),
            caseOf<Icon>("icon", field("name", &Icon::name), field("theme", &Icon::theme)));
    }
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

/// One user profile, as the agent host lists them for a user.
struct Profile {
    // The three identifiers all wrap strings but have different tag types, which keeps one kind
    // from being mistaken for another.
    ProfileID profileID;
    UserID userID;
    AccountID accountID;
    std::string displayName;
    ProfileAvatar avatar;

    // A member added to the struct joins the defaulted equality by itself, but is encoded and
    // decoded only once it is listed here.
    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(
            field("profileID", &Profile::profileID), field("userID", &Profile::userID),
            field("accountID", &Profile::accountID), field("displayName", &Profile::displayName),
            field("avatar", &Profile::avatar));
    }
    friend bool operator==(const Profile&, const Profile&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

} // namespace vtr::VeskXPC
