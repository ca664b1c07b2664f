#pragma once

#include "Platform/Foundation/Hasher.h"

#include <algorithm>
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

    /// Appends `other`'s characters with their attributes.
    void append(const AttributedString& other) {
        std::size_t offset = 0;
        for (const auto& run : other.runs_) {
            append(other.characters_.substr(offset, run.length), run.attributes);
            offset += run.length;
        }
    }

    /// The characters from `location` (UTF-8 bytes) on, `length` of them, with their attributes;
    /// a range past the end is cut at the end.
    AttributedString substring(std::size_t location, std::size_t length) const {
        AttributedString result;
        const std::size_t begin = std::min(location, characters_.size());
        const std::size_t end = begin + std::min(length, characters_.size() - begin);
        std::size_t runStart = 0;
        for (const auto& run : runs_) {
            const std::size_t runEnd = runStart + run.length;
            const std::size_t from = std::max(begin, runStart);
            const std::size_t to = std::min(end, runEnd);
            if (from < to)
                result.append(characters_.substr(from, to - from), run.attributes);
            runStart = runEnd;
        }
        return result;
    }

    /// Replaces the characters in [location, location + length) with `replacement`; a range past
    /// the end is cut at the end.
    void replaceCharacters(std::size_t location, std::size_t length, const AttributedString& replacement) {
        const std::size_t begin = std::min(location, characters_.size());
        AttributedString result = substring(0, begin);
        result.append(replacement);
        result.append(substring(begin + std::min(length, characters_.size() - begin), characters_.size()));
        *this = std::move(result);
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
