// ferne-strings run as a process, with the locale from its environment or its options.

#include "Tests/Localization/LocalizationTestSupport.h"
#include "Tests/Support/ToolRun.h"

#include <gtest/gtest.h>

namespace {

using namespace localizationtest;

const std::string kTool = FERNE_STRINGS_PATH;

/// Runs ferne-strings with `arguments`, in this process's environment changed by `environment`.
testsupport::ToolRun ferneStrings(std::vector<std::string> arguments,
                                  const std::map<std::string, std::optional<std::string>>& environment = {}) {
    // The program's own path goes first as argv[0], so each test lists only what follows it on the
    // command line.
    arguments.insert(arguments.begin(), kTool);
    return testsupport::runTool(std::move(arguments), "", environment);
}
const std::string kTables = (kFixtures / "tables").string();

/// The environment of a user whose languages are `language` (LANGUAGE), with a neutral locale.
std::map<std::string, std::optional<std::string>> userLanguages(std::optional<std::string> language) {
    // LC_ALL and LC_MESSAGES outrank LANG, so they get no value here. Otherwise the setting of
    // whoever runs the tests could decide which table is found.
    return {{"LANGUAGE", std::move(language)},
            {"LC_ALL", std::nullopt},
            {"LC_MESSAGES", std::nullopt},
            {"LANG", "C.UTF-8"}};
}

TEST(StringsTool, PrintsTheTableOfTheUsersLanguageAndEachKeysText) {
    // `--arg` supplies a value to the key before it, so "Ana" fills the `%@` of the typing text.
    // The last key has no translation and comes back as itself.
    const auto run = ferneStrings({kTables, "Try again", "%@ is typing…", "--arg", "Ana", "Not in the table"},
                                  userLanguages("es_MX"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "locale: es-419\nVolver a intentar\nAna está escribiendo…\nNot in the table\n");
}

TEST(StringsTool, ALanguageWithoutATableFallsToTheNextCandidate) {
    // LANGUAGE is a colon-separated list in order of preference. Nothing matches ja_JP, so
    // fr_CA.UTF-8 is next, and it finds the table fr-CA although it has an underscore and an
    // encoding suffix.
    const auto run = ferneStrings({kTables, "Cancel"}, userLanguages("ja_JP:fr_CA.UTF-8"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "locale: fr-CA\nAnnuler\n");

    // No table has the full name zh-Hant-TW, so the shorter zh-Hant is chosen.
    const auto chosen = ferneStrings({"--locale", "zh-Hant-TW", kTables, "Cancel"}, userLanguages("es_MX"));
    EXPECT_EQ(chosen.out, "locale: zh-Hant\n取消\n") << "--locale wins over the environment";
}

TEST(StringsTool, WithoutAnyTableItReportsTheLoadErrorOnceAndFails) {
    // ja_JP contributes two candidates, itself and then ja, while ko contributes one. That is why
    // the error lists three names.
    const auto run = ferneStrings({kTables, "Cancel"}, userLanguages("ja_JP:ko"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Error loading localization: noLocalizationsFound([\"ja_JP\", \"ja\", \"ko\"])\n");

    const auto empty = ferneStrings({"--locale", "de", kTables, "Cancel"});
    EXPECT_EQ(empty.status, 1) << "an empty table is no table";
    EXPECT_EQ(empty.out, "Error loading localization: noLocalizationsFound([\"de\"])\n");
}

TEST(StringsTool, TranslationsAreFormattedSafely) {
    Resources resources;
    // The translation asks for more than the key offers. The first `%@` takes "x", the second has
    // no argument left and becomes empty, and `%%` becomes one percent sign. `%d`, `%n` and `%s`
    // stay as written.
    resources.add("de", tableFile(R"({"Error %@ %@": "Fehler %d %n %@ %@ %s%%"})"));
    const auto run =
        ferneStrings({"--locale", "de_AT", resources.path().string(), "Error %@ %@", "--arg", "x"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "locale: de\nFehler %d %n x  %s%\n");
}

TEST(StringsTool, RejectsBadUsage) {
    // In order: no arguments, an option without its value, `--arg` with no key before it, and an
    // unknown option. Status 64 is EX_USAGE from sysexits.h.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"--locale"}, {kTables, "--arg", "x"}, {"--verbose", kTables}}) {
        const auto run = ferneStrings(arguments);
        EXPECT_EQ(run.status, 64);
        EXPECT_NE(run.err.find("usage: ferne-strings"), std::string::npos);
    }
}

} // namespace
