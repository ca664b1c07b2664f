// ferne-strings: shows what a user would read, for whoever checks a translation. Loads the string
// table that fits a locale from a bundle's resource folder (its CompressedStrings directory), the
// way the application does, and prints the table's locale and each key's text, with the key's
// arguments put in.
//
//   ferne-strings [--locale ID] RESOURCES [KEY [--arg VALUE]...]...
//
// Without --locale the user's languages come from the environment (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG). The first line is "locale: <table>", then one line per key. Exit status: 0 when a table
// loaded; 1 when none did (the load error is printed as the application reports it); 64 on bad
// usage.

#include "Localization/CustomLocalizedStringKey.h"
#include "Localization/SmallStrings.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Locale.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitNoTable = 1;
constexpr int kExitUsage = 64;

int usage() {
    std::fputs("usage: ferne-strings [--locale ID] RESOURCES [KEY [--arg VALUE]...]...\n", stderr);
    return kExitUsage;
}

void printLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::vector<platform::Locale>> preferredLocales;
    std::optional<std::string> resources;
    std::vector<vtr::CustomLocalizedStringKey> keys;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--locale" || argument == "--arg") {
            if (i + 1 == argc) {
                return usage();
            }
            const std::string value = argv[++i];
            if (argument == "--locale") {
                preferredLocales = std::vector{platform::Locale(value)};
            } else if (keys.empty()) {
                return usage();
            } else {
                keys.back().arguments.push_back(vtr::CustomLocalizedStringKey::Argument::plain(value));
            }
        } else if (argument.starts_with("--")) {
            return usage();
        } else if (!resources) {
            resources = std::string(argument);
        } else {
            keys.emplace_back(std::string(argument));
        }
    }
    if (!resources) {
        return usage();
    }

    vtr::SmallStrings strings(platform::Bundle::at(std::filesystem::absolute(*resources)));
    const auto table = strings.deviceLanguageTable(preferredLocales);
    if (table->strings.empty()) {
        return kExitNoTable;
    }
    printLine("locale: " + table->localeIdentifier);
    for (const auto& key : keys) {
        printLine(vtr::localized(key, std::nullopt, std::nullopt, strings));
    }
    std::fflush(stdout);
    return 0;
}
