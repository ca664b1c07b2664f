#include "Tests/Localization/FuzzTarget.h"

#include "Tests/Localization/LocalizationTestSupport.h"

#include "Localization/SmallStrings.h"

#include "Platform/Coding/JSON.h"

#include <string_view>
#include <variant>

namespace localizationtest {

using platform::Bundle;
using platform::Locale;
using vtr::SmallStrings;

namespace {

/// Loads the "de" table; the error's description when it does not load.
std::variant<SmallStrings::Cache, std::string> load(const std::string& file) {
    // One folder for the whole run: the body runs once per input, thousands of times a second.
    static Resources resources;
    static SmallStrings strings(Bundle::at(resources.path()));
    resources.add("de", file);
    try {
        return strings.loadCache(Locale("de"));
    } catch (const SmallStrings::Error& error) {
        return error.textualDescription();
    }
}

} // namespace

FuzzFault fuzzStringsTable(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    (void)load(content);
    const auto loaded = load(tableFile(content));
    const auto* table = std::get_if<SmallStrings::Cache>(&loaded);
    if (table == nullptr)
        return std::nullopt;
    // What loaded must be the content's object, entry for entry.
    platform::coding::Value tree;
    try {
        tree = platform::coding::JSONDecoder().parse(content);
    } catch (const platform::coding::DecodingError&) {
        return "a table loaded from content that is not JSON";
    }
    if (!tree.isObject())
        return "a table loaded from content that is no JSON object";
    if (tree.asObject().size() != table->strings.size())
        return "the table holds another number of entries than the content";
    for (const auto& [key, value] : tree.asObject()) {
        const auto* text = value.getIf<std::string>();
        const auto entry = table->strings.find(key);
        if (text == nullptr || entry == table->strings.end() || entry->second != *text)
            return "the table's entry for \"" + key + "\" is not the content's";
    }
    if (table->localeIdentifier != "de")
        return "the table is not named by its file";
    return std::nullopt;
}

} // namespace localizationtest
