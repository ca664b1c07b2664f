// Choosing, loading and looking up the compressed string tables.

#include "Tests/Localization/LocalizationTestSupport.h"

#include "Localization/SmallStrings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

using namespace localizationtest;
using platform::Bundle;
using platform::Locale;
using vtr::SmallStrings;
using Error = SmallStrings::Error;
using namespace std::string_literals;

std::vector<Locale> locales(std::initializer_list<const char*> identifiers) {
    std::vector<Locale> result;
    for (const char* identifier : identifiers) {
        result.emplace_back(identifier);
    }
    return result;
}

// Turns locales back into plain strings, so that a failed comparison prints readable names and
// shows the order and the exact spelling, such as "fr_CA" against "fr-CA".
std::vector<std::string> identifiers(const std::vector<Locale>& locales) {
    std::vector<std::string> result;
    for (const auto& locale : locales) {
        result.push_back(locale.identifier());
    }
    return result;
}

/// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment {
public:
    // All four variables are cleared first, so the settings of the machine running the tests
    // cannot mix with the given values. The values should name no other variable, since the
    // destructor restores just these four. The environment belongs to the whole process, so the
    // change is visible to all code that runs while the object lives.
    explicit LocaleEnvironment(std::map<std::string, std::string> values) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            // The value is copied before unsetenv, after which the pointer from getenv may no
            // longer be valid. A variable that was not set gets no entry and so stays unset after
            // the test.
            if (const char* old = std::getenv(name)) {
                saved_[name] = old;
            }
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Clearing before restoring removes the variables that the test set but that did not exist
    // before.
    ~LocaleEnvironment() {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : saved_) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

private:
    std::map<std::string, std::string> saved_;
};

/// A main bundle whose development localization is `region` (none when empty).
std::shared_ptr<Bundle> mainBundle(const testsupport::TemporaryDirectory& dir, const std::string& region) {
    if (!region.empty()) {
        testsupport::writeFile(dir / "Info.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                               "<key>CFBundleDevelopmentRegion</key><string>" +
                                   region + "</string></dict></plist>");
    }
    return Bundle::at(dir.path());
}

/// Runs `body` and returns what it wrote to standard output.
std::string standardOutputOf(const std::function<void()>& body) {
    // GoogleTest allows one capture of standard output at a time, so the body must not start
    // another one.
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// The identifier is matched without regard to case or to "_" against "-". When it has no row of
// its own, shorter prefixes are tried.
TEST(SmallStrings, FileNamesFollowTheLocaleTableThenItsLongestPrefix) {
    // "fr_BE" has no row and falls back to "fr", while "fr_CA" has its own table. "lv_LV" has a
    // row but "lv" has none, so the bare language gets no file. "zh-Hant-HK" goes to the Hong Kong
    // table, not to the one of its prefix "zh-Hant". The stray hyphens in "-pt--ao-" keep it from
    // matching "pt-ao", and "pt" is what remains.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
        {"en_GB", "en"},         {"en-US", "en"},         {"es_MX", "es-419"},       {"es-419", "es-419"},
        {"es_ES", "es"},         {"pt_BR", "pt"},         {"pt_PT", "pt-PT"},        {"pt_AO", "pt-PT"},
        {"fr_CA", "fr-CA"},      {"fr_BE", "fr"},         {"zh-Hans-CN", "zh"},      {"zh_TW", "zh-Hant"},
        {"zh-Hant", "zh-Hant"},  {"zh-Hant-HK", "zh-HK"}, {"zh-Hant-TW", "zh-Hant"}, {"lv_LV", "lv"},
        {"lv", std::nullopt},    {"sr_RS@latin", "sr"},   {"de-DE-x-private", "de"}, {"-pt--ao-", "pt"},
        {"xx_YY", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [identifier, expected] : cases) {
        EXPECT_EQ(SmallStrings::fileName(Locale(identifier)), expected) << identifier;
    }
}

TEST(SmallStrings, EveryLocaleOfTheTableGetsItsLanguagesFileOrItsRegionalTable) {
    // Every key of the table, in table order; each is served by its language's file except the
    // regional tables below.
    const std::vector<std::string> keys{
        "am",      "ar",         "bg",    "bg-bg",   "bn",         "bn-bd", "bs",         "bs-ba", "ca",
        "ca-es",   "cs",         "cs-cz", "da",      "da-dk",      "de",    "de-de",      "el",    "el-gr",
        "en",      "en-us",      "es",    "es-es",   "es-419",     "es-ar", "es-bo",      "es-br", "es-bz",
        "es-cl",   "es-co",      "es-cr", "es-cu",   "es-do",      "es-ec", "es-gt",      "es-hn", "es-jp",
        "es-mx",   "es-ni",      "es-pa", "es-pe",   "es-pr",      "es-py", "es-sv",      "es-us", "es-uy",
        "es-ve",   "et",         "et-ee", "fi",      "fi-fi",      "fr",    "fr-ca",      "fr-fr", "gu",
        "gu-in",   "hi",         "hi-in", "hr",      "hr-hr",      "hu",    "hu-hu",      "hy",    "hy-am",
        "id",      "id-id",      "is",    "is-is",   "it",         "it-it", "ja",         "ja-jp", "ka",
        "ka-ge",   "kk",         "kn",    "kn-in",   "ko",         "ko-kr", "lt",         "lv-lv", "mk",
        "mk-mk",   "ml",         "mn",    "mr",      "mr-in",      "ms",    "ms-my",      "my",    "my-mm",
        "nb",      "nb-no",      "nl",    "nl-nl",   "pa",         "pl",    "pl-pl",      "pt",    "pt-br",
        "pt-pt",   "pt-ao",      "pt-ch", "pt-cv",   "pt-fr",      "pt-gq", "pt-gw",      "pt-lu", "pt-mo",
        "pt-mz",   "pt-st",      "pt-tl", "ro",      "ro-ro",      "ru",    "ru-ru",      "sk",    "sk-sk",
        "sl",      "sl-si",      "so",    "so-so",   "sq",         "sq-al", "sr",         "sr-rs", "sv",
        "sv-se",   "sw",         "sw-tz", "ta",      "ta-in",      "te",    "te-in",      "th",    "th-th",
        "tl",      "tr",         "tr-tr", "uk",      "uk-ua",      "ur",    "vi",         "vi-vn", "zh",
        "zh-hans", "zh-hans-cn", "zh-tw", "zh-hant", "zh-hant-tw", "zh-hk", "zh-hant-hk",
    };
    // Guards the list itself: a key lost while editing would otherwise go unnoticed, since the
    // loop checks just what is listed.
    ASSERT_EQ(keys.size(), 151u);
    // The file names keep their mixed case, as they are on disk, while the members are the
    // lower-case keys of the table.
    const std::map<std::string, std::vector<std::string>> regional{
        {"es-419", {"es-419", "es-ar", "es-bo", "es-br", "es-bz", "es-cl", "es-co", "es-cr",
                    "es-cu",  "es-do", "es-ec", "es-gt", "es-hn", "es-jp", "es-mx", "es-ni",
                    "es-pa",  "es-pe", "es-pr", "es-py", "es-sv", "es-us", "es-uy", "es-ve"}},
        {"fr-CA", {"fr-ca"}},
        {"pt-PT",
         {"pt-pt", "pt-ao", "pt-ch", "pt-cv", "pt-fr", "pt-gq", "pt-gw", "pt-lu", "pt-mo", "pt-mz", "pt-st",
          "pt-tl"}},
        {"zh-Hant", {"zh-tw", "zh-hant", "zh-hant-tw"}},
        {"zh-HK", {"zh-hk", "zh-hant-hk"}},
    };
    for (const auto& key : keys) {
        // The language is the part before the first hyphen: "sr-rs" gives "sr". For "am" find
        // returns npos, and substr then yields the whole key.
        std::string expected = key.substr(0, key.find('-'));
        for (const auto& [file, members] : regional) {
            // Membership in a regional list replaces the language: "zh-hant-tw" starts as "zh" and
            // becomes "zh-Hant", while "es-es" is in no list and stays "es".
            if (std::find(members.begin(), members.end(), key) != members.end()) {
                expected = file;
            }
        }
        EXPECT_EQ(SmallStrings::fileName(Locale(key)), expected) << key;
    }
}

// The order of the candidates matters, because the search for a table goes through them from first
// to last.
TEST(SmallStrings, CandidatesAddEachLanguageAndTheDevelopmentLocalizationWithoutRepeats) {
    testsupport::TemporaryDirectory dir;
    const auto withEnglish = mainBundle(dir, "en");
    EXPECT_EQ(identifiers(SmallStrings::candidateLocales(locales({"en-GB", "fr"}), *withEnglish)),
              (std::vector<std::string>{"en-GB", "en", "fr"}))
        << "given locales replace the bundle's, development localization included";
    // "fr_CA" would add "fr", but that is already there, and the second "fr" is dropped for the
    // same reason. "lv" stays in the list although no file name belongs to it: candidates are not
    // checked against the files.
    EXPECT_EQ(identifiers(SmallStrings::candidateLocales(locales({"fr", "fr_CA", "lv", "fr"}), *withEnglish)),
              (std::vector<std::string>{"fr", "fr_CA", "lv"}));

    // A folder of its own keeps the second Info.plist from overwriting the English one.
    testsupport::TemporaryDirectory german;
    // LANGUAGE is a list separated by colons and wins over LANG, so Japanese must not turn up in
    // either result.
    const LocaleEnvironment environment({{"LANGUAGE", "en-GB:fr:en"}, {"LANG", "ja_JP.UTF-8"}});
    // Without given locales the user's languages come first and the development localization last.
    // "de" is new and is added at the end; "en" is already among the languages and is not
    // repeated.
    EXPECT_EQ(identifiers(SmallStrings::candidateLocales(std::nullopt, *mainBundle(german, "de"))),
              (std::vector<std::string>{"en-GB", "en", "fr", "de"}));
    EXPECT_EQ(identifiers(SmallStrings::candidateLocales(std::nullopt, *withEnglish)),
              (std::vector<std::string>{"en-GB", "en", "fr"}));
}

TEST(SmallStrings, TheUsersLanguagesComeFromTheEnvironment) {
    testsupport::TemporaryDirectory dir;
    // Without a development localization nothing follows the user's languages, so the expected
    // lists show the environment alone.
    const auto bundle = mainBundle(dir, "");
    // The first three cases also set LANG to German, which must lose to the more specific
    // variable. The character set is cut off but the modifier is kept: "sr_RS.UTF-8@latin" becomes
    // "sr_RS@latin", followed by its language "sr". An empty LANGUAGE together with the C locale
    // names no language at all.
    const std::vector<std::pair<std::map<std::string, std::string>, std::vector<std::string>>> cases{
        {{{"LANGUAGE", "es_MX:fr_CA.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"es_MX", "es", "fr_CA", "fr"}},
        {{{"LC_ALL", "sr_RS.UTF-8@latin"}, {"LANG", "de_DE.UTF-8"}}, {"sr_RS@latin", "sr"}},
        {{{"LC_MESSAGES", "pt_PT.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"pt_PT", "pt"}},
        {{{"LANG", "de_DE.UTF-8"}}, {"de_DE", "de"}},
        {{{"LANGUAGE", ""}, {"LANG", "C.UTF-8"}}, {}},
    };
    for (const auto& [variables, expected] : cases) {
        // Made anew for each case, so the variables of one case are gone before the next one sets
        // its own.
        const LocaleEnvironment environment(variables);
        EXPECT_EQ(identifiers(SmallStrings::candidateLocales(std::nullopt, *bundle)), expected)
            << variables.begin()->first << "=" << variables.begin()->second;
    }
}

TEST(SmallStrings, LoadsAFixtureTableUnderItsFileName) {
    SmallStrings strings(Bundle::at(kFixtures / "tables"));
    const auto spanish = strings.loadCache(Locale("es_MX"));
    // The table is named by the file it came from, not by the locale that was asked for.
    EXPECT_EQ(spanish.localeIdentifier, "es-419");
    EXPECT_EQ(spanish.strings.at("Try again"), "Volver a intentar");
    EXPECT_EQ(spanish.strings.at("%@ is typing…"), "%@ está escribiendo…");
    EXPECT_EQ(spanish.strings.size(), 3u);
    EXPECT_EQ(strings.loadCache(Locale("zh_TW")).strings.at("Cancel"), "取消");
    // A table without entries loads without an error; it is the search in lookUp that treats it as
    // a failure.
    EXPECT_TRUE(strings.loadCache(Locale("de")).strings.empty());

    // An application keeps its tables in Contents/Resources.
    testsupport::TemporaryDirectory dir;
    // "pt_AO" is asked for below, so the file has to be found through the regional row as well as
    // in the application's folder.
    testsupport::writeFile(dir / "Ferne.app/Contents/Resources/CompressedStrings/pt-PT.json.lzfse",
                           testsupport::readFile(kFixtures / "tables/CompressedStrings/pt-PT.json.lzfse"));
    EXPECT_EQ(SmallStrings(Bundle::at(dir / "Ferne.app")).loadCache(Locale("pt_AO")).strings.at("Cancel"),
              "Cancelar");

    SmallStrings big(Bundle::at(kFixtures / "tables-big"));
    const auto large = big.loadCache(Locale("es"));
    // The count together with a high-numbered key shows that a large table is decoded to its end
    // and not cut at some buffer size.
    EXPECT_EQ(large.strings.size(), 12000u);
    EXPECT_EQ(large.strings.at("Key number 11999 with some repeated English text"),
              "Texto traducido número 11999 con algo de texto repetido");
}

// Case is the alternative the error must hold, and name labels the failure message. Just the
// table's own error type is caught, so an exception of another type escapes and fails the test.
template <typename Case>
void expectLoadError(const SmallStrings& strings, const char* locale, const std::string& name) {
    try {
        (void)strings.loadCache(Locale(locale));
        ADD_FAILURE() << name << ": loaded";
    } catch (const Error& error) {
        EXPECT_TRUE(std::holds_alternative<Case>(error.value()))
            << name << ": " << error.textualDescription();
    }
}

// Each kind of damage gets a locale of its own, so one folder and one SmallStrings serve them all.
// The expected error tells how far loading came: finding the file, reading it with its size field,
// parsing the JSON, or checking its shape.
TEST(SmallStrings, DamagedTablesFailToLoadWithTheirReason) {
    Resources resources;
    const std::string valid = R"({"Cancel": "Abbrechen"})";
    resources.add("de", tableFile(valid));
    resources.add("fr", "");
    // The "s" suffix keeps the zero bytes, at which a plain C string would end. This file has six
    // bytes and the next one seven, against the eight of the size field.
    resources.add("it", "\x10\0\0\0\0\0"s);
    resources.add("hu", "\x10\0\0\0\0\0\0"s);
    resources.add("el", tableFile(valid, static_cast<std::int64_t>(valid.size() + 100)));
    resources.add("ja", tableFile(valid, -1));
    resources.add("ko", tableFile(valid, 0));
    // One above the cap is the smallest size that must be refused for being too large.
    resources.add("nl", tableFile(valid, SmallStrings::maximumTableSize + 1));
    // The lowest 64-bit value has no positive counterpart, so a check that negates the size would
    // not catch it.
    resources.add("pl", tableFile(valid, INT64_MIN));
    std::string damaged = tableFile(valid);
    // Bytes 0 to 7 hold the declared size and 8 to 11 the block's magic "bvx-", so index 9 is its
    // "v".
    damaged[9] = 'X'; // the stream's magic
    resources.add("pt", damaged);
    // The content has 23 bytes and 21 are declared, so the closing quote and brace are lost and
    // the JSON ends inside a string.
    resources.add("ru", tableFile(valid, static_cast<std::int64_t>(valid.size() - 2)));
    // Here the declared size is right and the stream is whole; it is the JSON text that stops
    // after the comma.
    resources.add("sv", tableFile(R"({"Cancel": "Avbryt",)"));
    resources.add("tr", tableFile(R"("Cancel")"));
    // This and the next one are valid JSON, so they pass the parser and fail on their shape: the
    // root must be an object and its values strings.
    resources.add("uk", tableFile(R"(["Cancel"])"));
    resources.add("vi", tableFile(R"({"Cancel": "Hủy", "Count": 3})"));
    // Something of that name exists, so the error has to be a failed load and not a missing file.
    std::filesystem::create_directories(resources.path() / "CompressedStrings" / "zh.json.lzfse");
    // A locale with no table row goes by its canonical identifier, which can grow past what may
    // name a file: such a name is not looked for, even where a file of that name exists.
    const char* longLocale = "qq_ZZ@calendar=gregorian;collation=phonebook;numbers=latn";
    const std::string longName = Locale::canonicalLanguageIdentifier(longLocale);
    // If the canonical name were short enough to be looked for, the file added below would load
    // and the case would test nothing.
    ASSERT_GT(longName.size(), 35u) << longName;
    resources.add(longName, tableFile(valid));

    SmallStrings strings(Bundle::at(resources.path()));
    // An assertion rather than an expectation: if the healthy table does not load, the errors
    // below say nothing about the damage.
    ASSERT_EQ(strings.loadCache(Locale("de")).strings.at("Cancel"), "Abbrechen");
    EXPECT_EQ(strings.loadCache(Locale("el")).strings.at("Cancel"), "Abbrechen")
        << "a declared size above the content's: the content is what the stream holds";
    // Arabic has a row in the locale table, so a file name is found and it is the file that is
    // absent.
    expectLoadError<Error::FileNotFound>(strings, "ar", "no file");
    expectLoadError<Error::FailedParsingJSON>(strings, "fr", "an empty file decodes to nothing");
    expectLoadError<Error::FailedLoadingFile>(strings, "it", "shorter than the size field");
    expectLoadError<Error::FailedLoadingFile>(strings, "hu", "one byte short of the size field");
    expectLoadError<Error::FailedLoadingFile>(strings, "ja", "negative size");
    expectLoadError<Error::FailedLoadingFile>(strings, "ko", "zero size");
    expectLoadError<Error::FailedLoadingFile>(strings, "nl", "size above the cap");
    expectLoadError<Error::FailedLoadingFile>(strings, "pl", "most negative size");
    expectLoadError<Error::FailedParsingJSON>(strings, "pt", "damaged stream");
    expectLoadError<Error::FailedParsingJSON>(strings, "ru", "declared size too small: cut JSON");
    expectLoadError<Error::FailedParsingJSON>(strings, "sv", "invalid JSON");
    expectLoadError<Error::FailedParsingJSON>(strings, "tr", "a bare string is not a JSON document");
    expectLoadError<Error::InvalidJSONContent>(strings, "uk", "an array");
    expectLoadError<Error::InvalidJSONContent>(strings, "vi", "a number among the values");
    expectLoadError<Error::FailedLoadingFile>(strings, "zh", "a directory");
    expectLoadError<Error::FileNotFound>(strings, longLocale, "a name of more than 35 characters");
    // Identifiers with path separators or dots end as a missing file too, like any locale that has
    // no table.
    for (const char* hostile : {"../..", "../evil", "a/b"}) {
        expectLoadError<Error::FileNotFound>(strings, hostile, hostile);
    }

    // Without a bundle there is no folder to search, which is reported as an error of its own and
    // not as a missing file.
    expectLoadError<Error::MissingBundleURL>(SmallStrings(nullptr), "de", "no bundle");
}

TEST(SmallStrings, LookUpUsesTheFirstTableThatLoadsAndKeepsIt) {
    Resources resources;
    resources.addFixture("es-419");
    resources.addFixture("fr-CA");
    SmallStrings strings(Bundle::at(resources.path()));
    std::string printed = standardOutputOf([&] {
        // "ja" has no file and is passed over, "es_MX" leads to the "es-419" table, and "fr_CA"
        // could load too but comes later.
        const auto found = strings.lookUp("Try again", "Default", locales({"ja", "es_MX", "fr_CA"}));
        EXPECT_EQ(found.text, "Volver a intentar");
        EXPECT_EQ(found.localeIdentifier, "es-419");
        // No locales are given from here on, and the answers still come from the Spanish table
        // that the first call kept.
        EXPECT_EQ(strings.lookUp("Cancel", "Whatever").text, "Cancelar")
            << "a translation wins over the default";
        // A key the table lacks gives the default, or the key itself when there is no default.
        EXPECT_EQ(strings.lookUp("Missing", "Default").text, "Default");
        EXPECT_EQ(strings.lookUp("Missing").text, "Missing");
        // The "fr-CA" file is there, so a new search with this list would switch tables.
        EXPECT_EQ(strings.lookUp("Cancel", std::nullopt, locales({"fr_CA"})).text, "Cancelar")
            << "later preferred locales change nothing";
    });
    // Passing over a locale without a file is normal and must not be reported.
    EXPECT_EQ(printed, "");
}

TEST(SmallStrings, AFailedSearchIsReportedOnceAndAnswersWithDefaults) {
    // After a failed search the answers carry the current locale, so it is fixed here to make
    // "fr_FR" predictable.
    const LocaleEnvironment environment(std::map<std::string, std::string>{{"LC_ALL", "fr_FR.UTF-8"}});
    struct Case {
        const char* name;
        std::function<void(Resources&)> files;
        std::vector<Locale> preferred;
        // Text that must follow the fixed start of the printed line. It may be just the beginning
        // of the report, as in "failedParsingJSON(", where the details are left open.
        std::string report;
    };
    // A failed search is more than a missing file. In the second case the empty "de" table loads
    // first and is the one kept, so the filled Spanish table behind it does not help. In the
    // third, Spanish loads, but the broken "fr-CA" file makes the whole search fail, so later
    // tables are read even after one has loaded. The lists in the reports name the candidates with
    // their added languages: "ko_KR" brings "ko".
    const std::vector<Case> cases{
        {"no table at all", [](Resources&) {}, locales({"ja", "ko_KR"}),
         R"(noLocalizationsFound(["ja", "ko_KR", "ko"]))"},
        {"the first table kept is empty",
         [](Resources& r) {
             r.addFixture("de");
             r.addFixture("es-419");
         },
         locales({"de", "es_MX"}), R"(noLocalizationsFound(["de", "es_MX", "es"]))"},
        {"a later table is invalid",
         [](Resources& r) {
             r.addFixture("es-419");
             r.add("fr-CA", tableFile("{"));
         },
         locales({"es_MX", "fr_CA"}), "failedParsingJSON("},
        {"a table of the wrong shape", [](Resources& r) { r.add("pt-PT", tableFile("[]")); },
         locales({"pt_PT"}), "invalidJSONContent"},
    };
    for (const auto& c : cases) {
        Resources resources;
        c.files(resources);
        // The outcome of a search is kept, failures included, so each case needs a fresh object.
        SmallStrings strings(Bundle::at(resources.path()));
        std::string printed = standardOutputOf([&] {
            const auto first = strings.lookUp("Try again", std::nullopt, c.preferred);
            EXPECT_EQ(first.text, "Try again") << c.name;
            EXPECT_EQ(first.localeIdentifier, "fr_FR") << c.name;
            EXPECT_EQ(strings.lookUp("Cancel", "Default").text, "Default") << c.name;
            // In the second and third cases the "es-419" file is on disk, so a new search with
            // this list would find a filled table.
            EXPECT_TRUE(strings.deviceLanguageTable(locales({"es_MX"}))->strings.empty())
                << "no retry: " << c.name;
        });
        const std::string prefix = "Error loading localization: " + c.report;
        // rfind with position 0 can match just at the start, so this checks that the output begins
        // with the prefix.
        EXPECT_EQ(printed.rfind(prefix, 0), 0u) << c.name << ": " << printed;
        // The first report starts at index 0; searching from 1 finds a second one if any of the
        // later calls printed it.
        EXPECT_EQ(printed.find("Error loading", 1), std::string::npos) << "printed once: " << c.name;
        EXPECT_EQ(printed.back(), '\n');
    }
}

TEST(SmallStrings, ErrorsDescribeTheirCase) {
    const auto file = platform::URL::fileURL("/r/CompressedStrings/fr.json.lzfse");
    // The details of a case follow its name in parentheses, separated by commas. A case that
    // carries a list shows it even when empty, and one that carries nothing is its bare name.
    EXPECT_EQ(Error(Error::FileNotFound{file}).textualDescription(),
              "fileNotFound(file:///r/CompressedStrings/fr.json.lzfse)");
    EXPECT_EQ(Error(Error::FailedLoadingFile{file, "too short"}).textualDescription(),
              "failedLoadingFile(file:///r/CompressedStrings/fr.json.lzfse, too short)");
    EXPECT_EQ(Error(Error::NoLocalizationsFound{}).textualDescription(), "noLocalizationsFound([])");
    EXPECT_EQ(Error(Error::MissingBundleURL{}).textualDescription(), "missingBundleURL");
    const Error invalid(Error::InvalidJSONContent{});
    EXPECT_EQ(invalid.code(), 6);
    EXPECT_EQ(invalid.domain(), "Localization.SmallStrings.Error");
    // The general description is built from the domain and the code alone, and its apostrophe is
    // the typographic one, so a plain one would not match.
    EXPECT_EQ(invalid.description(),
              "The operation couldn’t be completed. (Localization.SmallStrings.Error error 6.)");
}

} // namespace
