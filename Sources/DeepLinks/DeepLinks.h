#pragma once

// The destinations the maker's apps open at from a custom-scheme link or a widget. Declarations
// only: the apps parse links into these values and act on them.

#include "CodableToolbelt/ResilientCodableEnum.h"

#include "Platform/Coding/RawValueEnum.h"
#include "Platform/Coding/Tagged.h"
#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/URL.h"

#include <optional>
#include <string>
#include <variant>

namespace vtr {

/// The namespace of the link sources.
struct DeepLinks {
    DeepLinks() = delete;

    /// The widget a link came from.
    enum class Source { systemSmallWidget, systemMediumWidget, accessoryCircular };
    friend constexpr auto codingRawValues(Source) {
        return platform::coding::rawValues(std::pair{Source::systemSmallWidget, "systemSmallWidget"},
                                           std::pair{Source::systemMediumWidget, "systemMediumWidget"},
                                           std::pair{Source::accessoryCircular, "accessoryCircular"});
    }
};

struct AccountLinkingDeepLink {
    std::string appName;
    std::string token;
};

/// `WrenkDeepLink::KnownTab`, declared first so that its raw values are known where the link
/// holds it.
enum class WrenkDeepLinkKnownTab { diff, log };
constexpr auto codingRawValues(WrenkDeepLinkKnownTab) {
    using Tab = WrenkDeepLinkKnownTab;
    return platform::coding::rawValues(std::pair{Tab::diff, "diff"}, std::pair{Tab::log, "log"});
}

/// An agent task, a shared task, a new task or the task list.
struct WrenkDeepLink {
    using KnownTab = WrenkDeepLinkKnownTab;

    struct Task {
        std::string id;
        std::optional<ResilientCodableEnum<KnownTab>> tab;
        friend bool operator==(const Task&, const Task&) = default;
    };
    struct SharedTask {
        std::string id;
        friend bool operator==(const SharedTask&, const SharedTask&) = default;
    };
    struct CreateTask {
        std::optional<std::string> initialPrompt;
        friend bool operator==(const CreateTask&, const CreateTask&) = default;
    };
    struct TaskList {
        friend bool operator==(const TaskList&, const TaskList&) = default;
    };
    using Screen = std::variant<Task, SharedTask, CreateTask, TaskList>;

    Screen screen;
    friend bool operator==(const WrenkDeepLink&, const WrenkDeepLink&) = default;
};

struct ConversationDeepLink {
    std::string id;
    std::optional<std::string> promptDraft;
};

struct FeedDeepLink {
    std::optional<std::string> feedID;
    std::optional<std::string> cardID;
    friend bool operator==(const FeedDeepLink&, const FeedDeepLink&) = default;
};

/// `NewConversationDeepLink::SupportedAliasHint`, declared first for the same reason.
enum class NewConversationDeepLinkSupportedAliasHint { image };
constexpr auto codingRawValues(NewConversationDeepLinkSupportedAliasHint) {
    return platform::coding::rawValues(std::pair{NewConversationDeepLinkSupportedAliasHint::image, "image"});
}

struct NewConversationDeepLink {
    enum class Mode { text, voice };
    friend constexpr auto codingRawValues(Mode) {
        return platform::coding::rawValues(std::pair{Mode::text, "text"}, std::pair{Mode::voice, "voice"});
    }
    using SupportedAliasHint = NewConversationDeepLinkSupportedAliasHint;

    std::optional<Mode> mode;
    std::optional<ResilientCodableEnum<SupportedAliasHint>> hint;
    std::optional<std::string> promptDraft;
};

struct ProjectConversationDeepLink {
    std::string projectID;
    std::string conversationID;
    friend bool operator==(const ProjectConversationDeepLink&, const ProjectConversationDeepLink&) = default;
};

struct SharedPostDeepLink {
    enum class Kind { image, slice, wrenkTask };
    static constexpr Kind allCases[] = {Kind::image, Kind::slice, Kind::wrenkTask};
    /// The post's identifier, typed by this link.
    using PostID = platform::coding::Tagged<SharedPostDeepLink, std::string>;

    PostID postID;
    Kind kind = Kind::image;
    friend bool operator==(const SharedPostDeepLink&, const SharedPostDeepLink&) = default;
};

/// A trusted contact's nomination, alert or unlinking.
struct TrustedContactDeepLink {
    enum class Destination { nominee, alert, unlinked };
    friend constexpr auto codingRawValues(Destination) {
        return platform::coding::rawValues(std::pair{Destination::nominee, "nominee"},
                                           std::pair{Destination::alert, "alert"},
                                           std::pair{Destination::unlinked, "unlinked"});
    }

    Destination destination = Destination::nominee;
    std::string id;
    std::string name;
    std::string accountId;
    friend bool operator==(const TrustedContactDeepLink&, const TrustedContactDeepLink&) = default;
};

/// A shared conversation; identified by `id`, equal only when all three fields are.
struct SharedConversationID {
    std::string id;
    bool isSharedFromWorkspace = false;
    platform::URL url;

    const std::string& identity() const { return id; }
    friend bool operator==(const SharedConversationID&, const SharedConversationID&) = default;
    std::size_t hashValue() const {
        return platform::hashValues(id, isSharedFromWorkspace, url.absoluteString());
    }
};

struct WrappedAppLink {
    platform::URL destinationURL;
    friend bool operator==(const WrappedAppLink&, const WrappedAppLink&) = default;
};

} // namespace vtr
