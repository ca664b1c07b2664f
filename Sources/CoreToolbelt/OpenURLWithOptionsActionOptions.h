#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vtr {

/// What the open-URL-with-options action receives with every URL it opens.
struct OpenURLWithOptionsActionOptions {
    enum class Source { ads };

    bool canUseInternalBrowser = false;
    std::optional<Source> source;

    static std::string rawValue(Source source) {
        switch (source) {
        case Source::ads:
            return "ads";
        }
        return {};
    }
    /// Exact, case-sensitive match of a raw value.
    static std::optional<Source> sourceFromRawValue(std::string_view rawValue) {
        if (rawValue == "ads")
            return Source::ads;
        return std::nullopt;
    }
};

} // namespace vtr
