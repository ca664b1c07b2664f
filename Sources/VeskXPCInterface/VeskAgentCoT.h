/*
 * Gives the two kinds of report separate value types, which travel as separate update cases. A
 * progress line is two required strings, while a step adds an id, two enums and a set of optional
 * strings. The enums are coded by name through lists matched by position, and each struct lists
 * its members with their keys in codingFields.
 */
#pragma once

// The agent host's chain-of-thought reports: progress lines and steps.

#include "VeskXPCInterface/OneKeyEnum.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <optional>
#include <string>

namespace vtr::VeskXPC {

/// A short progress line: a header with a description.
struct VeskAgentCotUpdate {
    std::string header;
    std::string description;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("header", &VeskAgentCotUpdate::header),
                                        field("description", &VeskAgentCotUpdate::description));
    }
    friend bool operator==(const VeskAgentCotUpdate&, const VeskAgentCotUpdate&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

/// One step of the chain of thought.
struct VeskAgentCoTMessage {
    enum class CoTMessageElementType { reasoning, click, scroll, reload, webSearch, type };
    friend constexpr auto codingCaseNames(CoTMessageElementType) {
        // Must keep the enumerator order: reasoning is 0 and takes "reasoning", type is 5 and
        // takes "type". A value inserted in the middle needs its string at the same place.
        return caseNames<CoTMessageElementType>("reasoning", "click", "scroll", "reload", "webSearch",
                                                "type");
    }

    /// Independent of the step's type. `default_` is the case "default" on the wire.
    enum class CoTMessageElementIcon {
        // The underscore is needed because `default` is a C++ keyword. Being first, with value 0,
        // it is also what a fresh message starts with.
        default_,
        url,
        click,
        scroll,
        reload,
        upload,
        download,
        useSkill,
        search,
        type,
        question
    };
    friend constexpr auto codingCaseNames(CoTMessageElementIcon) {
        // Eleven names for eleven enumerators, again by position: useSkill is 7 and takes the
        // eighth string.
        return caseNames<CoTMessageElementIcon>("default", "url", "click", "scroll", "reload", "upload",
                                                "download", "useSkill", "search", "type", "question");
    }

    std::string id;
    // The empty braces give value 0, which is reasoning.
    CoTMessageElementType type{};
    std::string text;
    CoTMessageElementIcon icon{};
    /// A plain string, neither parsed nor checked as a URL.
    std::optional<std::string> iconUrl;
    std::optional<std::string> description;
    // A separate optional from the two storage paths below, so any of the three can be present
    // without the others. Absent and empty are different values.
    std::optional<std::string> screenshot;
    std::optional<std::string> metadata;
    std::optional<std::string> screenshotStoragePath;
    std::optional<std::string> screenshotThumbnailStoragePath;

    // Keys equal the member names, unlike the icon's "default".
    static auto codingFields() {
        using platform::coding::field;
        using Self = VeskAgentCoTMessage;
        return platform::coding::fields(
            field("id", &Self::id), field("type", &Self::type), field("text", &Self::text),
            field("icon", &Self::icon), field("iconUrl", &Self::iconUrl),
            field("description", &Self::description), field("screenshot", &Self::screenshot),
            field("metadata", &Self::metadata), field("screenshotStoragePath", &Self::screenshotStoragePath),
            field("screenshotThumbnailStoragePath", &Self::screenshotThumbnailStoragePath));
    }
    friend bool operator==(const VeskAgentCoTMessage&, const VeskAgentCoTMessage&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

} // namespace vtr::VeskXPC
