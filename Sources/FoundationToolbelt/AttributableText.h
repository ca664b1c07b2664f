#pragma once

#include "Platform/Foundation/AttributedString.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <string>
#include <variant>

namespace vtr {

/// Text that is either plain (`text`, case 0) or attributed (`attributedText`, case 1). A plain
/// text never equals an attributed one, even with the same characters and no attributes.
class AttributableText {
public:
    static AttributableText text(std::string text) {
        return AttributableText(Storage(std::in_place_index<0>, std::move(text)));
    }
    static AttributableText attributedText(platform::AttributedString text) {
        return AttributableText(Storage(std::in_place_index<1>, std::move(text)));
    }

    const std::string* plainText() const { return std::get_if<0>(&storage_); }
    const platform::AttributedString* attributed() const { return std::get_if<1>(&storage_); }

    friend bool operator==(const AttributableText&, const AttributableText&) = default;
    /// The case position, then the payload.
    std::size_t hashValue() const {
        platform::Hasher hasher;
        hasher.combineWord(storage_.index());
        if (const auto* plain = plainText())
            hasher.combine(*plain);
        else
            hasher.combineWord(attributed()->hashValue());
        return hasher.finalize();
    }

private:
    using Storage = std::variant<std::string, platform::AttributedString>;
    explicit AttributableText(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

} // namespace vtr
