// Localizable keys, their formatting and the fixed texts.

#include "Tests/Localization/LocalizationTestSupport.h"

#include "Localization/CustomLocalizedStringKey.h"
#include "Localization/Localized.h"

#include <gtest/gtest.h>

namespace {

using namespace localizationtest;
using platform::Bundle;
using platform::Locale;
using vtr::CustomLocalizedStringKey;
using vtr::localized;
using vtr::SmallStrings;

// Lists the arguments in placeholder order, for comparison with plain strings. An argument without
// plain text, one that is formatted later for a locale, shows as "<formatted>".
std::vector<std::string> plainArguments(const CustomLocalizedStringKey& key) {
    std::vector<std::string> texts;
    for (const auto& argument : key.arguments) {
        texts.push_back(argument.plainText() ? *argument.plainText() : "<formatted>");
    }
    return texts;
}

/// Strings over a resource folder, its table loaded for `locale` before the test's lookups (with no
/// table the failure line goes to the captured standard output).
struct LoadedStrings {
    LoadedStrings(const Resources& resources, const char* locale) : strings(Bundle::at(resources.path())) {
        testing::internal::CaptureStdout();
        // The result is dropped because the call is made for its effect: the strings keep the
        // table they find, and later lookups reuse it.
        strings.deviceLanguageTable(std::vector{Locale(locale)});
        testing::internal::GetCapturedStdout();
    }
    SmallStrings strings;
};

// The pieces passed to interpolated alternate between literal text and value, so a text that
// begins with a value starts with an empty literal.
TEST(CustomLocalizedStringKey, InterpolationPutsAPlaceholderInTheKeyAndSetsTheValueAside) {
    const std::string message = "offline";
    const auto failure = CustomLocalizedStringKey::interpolated(
        "Failed to update user data. Please try again.\nError: ", message);
    EXPECT_EQ(failure.key, "Failed to update user data. Please try again.\nError: %@");
    EXPECT_EQ(plainArguments(failure), std::vector<std::string>{"offline"});

    // Text and number both leave "%@" in the key, so the key does not depend on the type of the
    // value.
    const auto two =
        CustomLocalizedStringKey::interpolated("", std::string_view("Ana"), " sent ", 42, " files");
    EXPECT_EQ(two.key, "%@ sent %@ files");
    EXPECT_EQ(plainArguments(two), (std::vector<std::string>{"Ana", "42"}));

    // A "%%" pair in a literal piece is doubled in the key, and the value adds its "%@" after it.
    EXPECT_EQ(CustomLocalizedStringKey::interpolated("Done 100%% of ", -7).key, "Done 100%%%% of %@");

    // Floating-point values are values too, described as text conversion gives them.
    const auto progress = CustomLocalizedStringKey::interpolated("", 2.5, " of ", 1.0, " MB, ", 1e-05, " ",
                                                                 0.1f, " ", 1e20, " ", -0.0);
    // The whole number keeps its ".0", the float 0.1f gives "0.1" without the extra digits of a
    // widened double, and negative zero keeps its sign.
    EXPECT_EQ(progress.key, "%@ of %@ MB, %@ %@ %@ %@");
    EXPECT_EQ(plainArguments(progress),
              (std::vector<std::string>{"2.5", "1.0", "1e-05", "0.1", "1e+20", "-0.0"}));
    // The first two signs form a pair and become four, the third stays single, and the value adds
    // "%@": six percent signs and an "@".
    EXPECT_EQ(CustomLocalizedStringKey::interpolated("%%%", 1).key, "%%%%%%@") << "pairs from the left";

    // A key made straight from a literal is taken as written: the pair is not doubled.
    const CustomLocalizedStringKey literal = "Done 100%%";
    EXPECT_EQ(literal.key, "Done 100%%");
    EXPECT_TRUE(literal.arguments.empty());

    // The builder follows the same rules when it is filled by hand, and the negative second number
    // does not disturb it.
    CustomLocalizedStringKey::StringInterpolation builder(10, -1);
    builder.appendLiteral("a%%b");
    builder.appendInterpolation("c");
    EXPECT_EQ(CustomLocalizedStringKey(std::move(builder)).key, "a%%%%b%@");
}

TEST(CustomLocalizedStringKey, FormattingSubstitutesOnlyObjectPlaceholders) {
    const std::vector<std::string> one{"x"};
    const std::vector<std::string> two{"a", "b"};
    // In the first case "%d" and "%n" stay as text, the first "%@" takes "x" and the second finds
    // no argument and becomes empty. In the third, positions 3 and 0 lie outside the two arguments
    // and give nothing, while the plain "%@" still takes "a": numbered placeholders do not use up
    // arguments. Unfinished placeholders and a position too large for 64 bits stay as they are.
    const std::vector<std::tuple<const char*, std::vector<std::string>, const char*>> cases{
        {"Fehler %d %n %@ %@", one, "Fehler %d %n x "},
        {"%2$@ then %1$@", two, "b then a"},
        {"%3$@|%0$@|%@", two, "||a"},
        {"100%% of %@", one, "100% of x"},
        {"%s%x%p%", one, "%s%x%p%"},
        {"%12$", two, "%12$"},
        {"%99999999999999999999$@", two, "%99999999999999999999$@"},
        {"no placeholders", two, "no placeholders"},
    };
    for (const auto& [text, arguments, expected] : cases) {
        EXPECT_EQ(vtr::formatLocalizedText(text, arguments), expected) << text;
    }
}

// The key with its placeholders is what the table is searched for; the arguments are put into the
// text that was found.
TEST(CustomLocalizedStringKey, LocalizedFormatsTheTranslationOrTheEnglishText) {
    Resources resources;
    resources.addFixture("es-419");
    // The translation has "%d" and "%n" on purpose: they have to come through formatting
    // untouched.
    resources.add("de", tableFile(R"({"Error %@ %@": "Fehler %d %n %@ %@", "Copy link": "Link kopieren",)"
                                  R"( "Cancel": "Abbrechen 100%%"})"));
    LoadedStrings spanish(resources, "es_MX");
    EXPECT_EQ(localized(CustomLocalizedStringKey::interpolated("", std::string("Ana"), " is typing…"),
                        std::nullopt, std::nullopt, spanish.strings),
              "Ana está escribiendo…");
    EXPECT_EQ(localized("Try again", std::nullopt, std::nullopt, spanish.strings), "Volver a intentar");

    LoadedStrings german(resources, "de");
    EXPECT_EQ(
        localized(CustomLocalizedStringKey::interpolated("Error ", std::string("x"), " ", std::string("y")),
                  std::nullopt, std::nullopt, german.strings),
        "Fehler %d %n x y");
    auto oneArgument =
        CustomLocalizedStringKey::interpolated("Error ", std::string("x"), " ", std::string("y"));
    // The key still has both placeholders and so finds the same translation, but the second one
    // has no argument left and becomes empty.
    oneArgument.arguments.pop_back();
    EXPECT_EQ(localized(oneArgument, std::nullopt, std::nullopt, german.strings), "Fehler %d %n x ")
        << "a translation with more placeholders than arguments";
    auto dated = CustomLocalizedStringKey::interpolated("Error ", std::string("x"), " ", std::string("y"));
    // The function runs when the text is formatted, not when the argument is made, so it can
    // receive "de" from the table.
    dated.arguments[0] = CustomLocalizedStringKey::Argument::formatted(
        [](const Locale& locale) { return "in " + locale.identifier(); });
    EXPECT_EQ(localized(dated, std::nullopt, std::nullopt, german.strings), "Fehler %d %n in de y")
        << "a formatted argument gets the locale of the table in use";
    EXPECT_EQ(localized("Cancel", std::nullopt, std::nullopt, german.strings), "Abbrechen 100%%")
        << "without arguments nothing is formatted";

    // The default's arguments are used, even when the key's translation is found.
    EXPECT_EQ(
        localized(CustomLocalizedStringKey::interpolated("Error ", std::string("k1"), " ", std::string("k2")),
                  CustomLocalizedStringKey::interpolated("Failed: ", std::string("d1")), std::nullopt,
                  german.strings),
        "Fehler %d %n d1 ");
    // The table has no such key, so the default supplies both the text and the argument.
    EXPECT_EQ(localized(CustomLocalizedStringKey::interpolated("Missing ", std::string("k")),
                        CustomLocalizedStringKey::interpolated("Failed: ", std::string("d")), std::nullopt,
                        german.strings),
              "Failed: d");
}

// The folder holds no table, so the lookups give back the English text, which is formatted in the
// same way as a translation.
TEST(CustomLocalizedStringKey, WithoutATableTheEnglishTextIsFormatted) {
    Resources none;
    LoadedStrings strings(none, "ja");
    const auto english = [&](const CustomLocalizedStringKey& key) {
        return localized(key, std::nullopt, std::nullopt, strings.strings);
    };
    EXPECT_EQ(english(CustomLocalizedStringKey::interpolated(
                  "Failed to update user data. Please try again.\nError: ", std::string("timed out"))),
              "Failed to update user data. Please try again.\nError: timed out");
    // The pair written in the literal ends up as one percent sign, although the key itself holds
    // four.
    EXPECT_EQ(english(CustomLocalizedStringKey::interpolated("Done 100%% of ", 3)), "Done 100% of 3");
    EXPECT_EQ(english(CustomLocalizedStringKey::interpolated("Done ", 99.5, "%%")), "Done 99.5%");
    // With no arguments the text is not formatted, so the pair stays, unlike in the two
    // interpolated texts above.
    EXPECT_EQ(english("Done 100%%"), "Done 100%%");
    auto formatted = CustomLocalizedStringKey::interpolated("Today is ", std::string("x"));
    formatted.arguments[0] = CustomLocalizedStringKey::Argument::formatted(
        [](const Locale& locale) { return "day in " + locale.identifier(); });
    // With no table loaded, the locale handed to the argument is the current one, not the "ja"
    // that was asked for.
    EXPECT_EQ(english(formatted), "Today is day in " + Locale::current().identifier())
        << "formatted arguments get the locale of the table in use";
}

TEST(Localized, FixedTextsAreTheirEnglishTextUnlessTheTableHasThem) {
    Resources resources;
    // The table leaves out "Retry", so one set of strings shows both a translated text and the
    // fall back to English.
    resources.add("de", tableFile(R"({"Copy link": "Link kopieren", "Error": "Fehler"})"));
    Resources none;
    LoadedStrings german(resources, "de");
    LoadedStrings english(none, "ja");
    EXPECT_EQ(vtr::Localized::Button::copyLink(german.strings), "Link kopieren");
    EXPECT_EQ(vtr::Localized::Alert::error(german.strings), "Fehler");
    EXPECT_EQ(vtr::Localized::Button::retry(german.strings), "Retry");
    const std::vector<std::pair<std::string, std::string>> texts{
        {vtr::Localized::Alert::error(english.strings), "Error"},
        {vtr::Localized::Button::retry(english.strings), "Retry"},
        {vtr::Localized::Button::copyLink(english.strings), "Copy link"},
        {vtr::Localized::Error::serverOverloaded(english.strings),
         "The server is overloaded. Please try again later."},
        {vtr::Localized::Link::learnMore(english.strings), "Learn more"},
    };
    for (const auto& [text, expected] : texts) {
        EXPECT_EQ(text, expected);
    }
}

} // namespace
