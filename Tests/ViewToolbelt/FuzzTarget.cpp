/*
 * Feeds one fuzzer input through the markdown parser and returns the first broken expectation in
 * words, or nothing. The checks run from cheap to costly: length, runs and attribute names, then a
 * JSON round trip. That last step is reached only by input that UTF-8 repair leaves unchanged.
 */
#include "Tests/ViewToolbelt/FuzzTarget.h"

#include "ViewToolbelt/Text/AttributeScopes.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Foundation/UTF8.h"

#include <string_view>

namespace viewtoolbelttest {

FuzzFault fuzzHighlightMarkdown(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    using Scope = vtr::AttributeScopes::All;
    const auto text = vtr::attributedStringFromMarkdown(input, Scope::scope());
    if (text.characters().size() > input.size())
        return "the result is longer than the input";
    std::size_t covered = 0;
    for (const auto& run : text.runs()) {
        // An empty run adds nothing to the covered sum, so the comparison after the loop could not
        // notice one.
        if (run.length == 0)
            return "an empty run";
        covered += run.length;
        for (const auto& [name, value] : run.attributes)
            if (!Scope::scope().contains(name))
                return "an attribute outside the scope: " + name;
    }
    if (covered != text.characters().size())
        return "the runs do not cover the characters";
    // JSON holds only valid UTF-8: the round trip is asked of inputs that are.
    if (platform::replacingInvalidUTF8(input) != input)
        return std::nullopt;
    // The wrapper ties the text to the highlight scope for coding, so encoding, decoding and
    // comparison work on the same type.
    const vtr::ScopedAttributedString<Scope> coded{text};
    const std::string json = platform::coding::JSONEncoder().encode(coded);
    if (platform::coding::JSONDecoder().decode<vtr::ScopedAttributedString<Scope>>(json) != coded)
        return "the run coding does not round-trip";
    return std::nullopt;
}

} // namespace viewtoolbelttest
