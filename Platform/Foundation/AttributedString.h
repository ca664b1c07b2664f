#pragma once

#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace platform {

/// Foundation's AttributedString: characters with runs of attributes (name to value). Equal
/// neighbouring runs merge, so two strings are equal when their characters and the attributes
/// of every character are.
class AttributedString {
public:
    using Attributes = std::map<std::string, std::string>;
    struct Run {
        std::size_t length; // in UTF-8 bytes
        Attributes attributes;
        friend bool operator==(const Run&, const Run&) = default;
    };

    AttributedString() = default;
    explicit AttributedString(std::string characters, Attributes attributes = {}) {
        append(std::move(characters), std::move(attributes));
    }

    const std::string& characters() const { return characters_; }
    const std::vector<Run>& runs() const { return runs_; }

    /// Appends characters carrying `attributes`.
    void append(std::string characters, Attributes attributes = {}) {
        if (characters.empty())
            return;
        if (!runs_.empty() && runs_.back().attributes == attributes)
            runs_.back().length += characters.size();
        else
            runs_.push_back({characters.size(), std::move(attributes)});
        characters_ += characters;
    }

    friend bool operator==(const AttributedString&, const AttributedString&) = default;
    std::size_t hashValue() const {
        Hasher hasher;
        hasher.combine(characters_);
        hasher.combineWord(runs_.size());
        for (const auto& run : runs_) {
            hasher.combineWord(run.length);
            hasher.combine(run.attributes);
        }
        return hasher.finalize();
    }

private:
    std::string characters_;
    std::vector<Run> runs_;
};

} // namespace platform
