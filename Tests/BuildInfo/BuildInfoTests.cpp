/*
 * Checks how a bundle identifier becomes a process kind, how a process gives back an identifier,
 * and how texts are read from an Info.plist. Most tests feed the static BuildInfo functions from
 * tables or from small bundles written to a temporary directory, so they don't depend on the host
 * executable. The last test asks about the running process itself and holds only while the test
 * executable carries no identifier.
 */
#include "Tests/Support/TemporaryDirectory.h"

#include "BuildInfo/BuildInfo.h"

#include <gtest/gtest.h>

namespace {

using vtr::BuildInfo;
using Application = BuildInfo::Application;
using Extension = BuildInfo::Extension;
using Process = BuildInfo::Process;

// The entries are inserted unescaped, so callers must pass well-formed key and value elements.
std::string infoPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
           "</dict></plist>\n";
}

/// A fixture bundle `<dir>/<name>.app` with the given Info.plist entries.
std::shared_ptr<platform::Bundle> fixtureBundle(const testsupport::TemporaryDirectory& dir,
                                                const std::string& name, const std::string& entries) {
    // The plist is written first so that it is on disk when the bundle is opened.
    testsupport::writeFile(dir / (name + ".app/Contents/Info.plist"), infoPlist(entries));
    return platform::Bundle::at(dir / (name + ".app"));
}

TEST(BuildInfoTest, TheMainBundlesIdentifierGivesTheProcessKind) {
    testsupport::TemporaryDirectory dir;
    // Identifiers are matched whole and with regard to case, not by prefix:
    // com.veltra.chat.installer starts with a known identifier yet gives the unknown application.
    // Some helpers count as the main app of their application, as com.veltra.ferne.update-helper
    // does.
    const std::pair<std::string, Process> table[] = {
        {"com.veltra.chat", Process::mainApp(Application::convora)},
        {"com.veltra.chat.chat-helper",
         Process::extension(Application::convora, Extension::menuBarAgentHelper)},
        {"com.veltra.chat.drumlet-integrations", Process::mainApp(Application::convora)},
        {"com.veltra.chat.Widgets", Process::extension(Application::convora, Extension::widgets)},
        {"com.veltra.ferne", Process::mainApp(Application::ferne)},
        {"com.veltra.ferne.update-helper", Process::mainApp(Application::ferne)},
        {"com.veltra.ferne.local-agent-xpc-helper", Process::mainApp(Application::unknown)},
        {"COM.VELTRA.CHAT", Process::mainApp(Application::unknown)},
        {"com.veltra.chat.installer", Process::mainApp(Application::unknown)},
        {"com.veltra.ferne.Widgets", Process::mainApp(Application::unknown)},
    };
    // Numbering the bundles App0, App1 and so on keeps each row's plist at its own path.
    int index = 0;
    for (const auto& [identifier, expected] : table) {
        auto bundle = fixtureBundle(dir, "App" + std::to_string(index++),
                                    "<key>CFBundleIdentifier</key><string>" + identifier + "</string>");
        // A bundle with an identifier never looks at the executable's name.
        const auto found = BuildInfo::bundleIdentifier(bundle.get(), {"/Applications/FerneUpdateHelper"});
        // If the executable's name took precedence, found would be com.veltra.ferne.update-helper
        // in each row.
        EXPECT_EQ(found, identifier);
        EXPECT_EQ(Process(found), expected) << identifier;
    }
    // A missing identifier ends in the same result as an unrecognised one.
    EXPECT_EQ(Process(std::nullopt), Process::mainApp(Application::unknown));
}

TEST(BuildInfoTest, WithoutAnIdentifierOnlyTheUpdateHelpersNameCounts) {
    testsupport::TemporaryDirectory dir;
    auto anonymous = fixtureBundle(dir, "Anonymous", "<key>CFBundleName</key><string>x</string>");
    // The last path component is compared as a whole, ignoring case. A trailing 2 breaks the
    // match, and so does having the helper's name on a directory instead of the file.
    const std::pair<std::vector<std::string>, std::optional<std::string>> table[] = {
        {{"/opt/ferne/FerneUpdateHelper", "--flag"}, "com.veltra.ferne.update-helper"},
        {{"/opt/ferne/ferneupdatehelper"}, "com.veltra.ferne.update-helper"},
        {{"FERNEUPDATEHELPER"}, "com.veltra.ferne.update-helper"},
        {{"/opt/ferne/FerneUpdateHelper2"}, std::nullopt},
        {{"/opt/ferne/Ferne"}, std::nullopt},
        {{"/opt/FerneUpdateHelper/other"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [arguments, expected] : table) {
        // The last row has no arguments, so the failure message must not call front() on it.
        EXPECT_EQ(BuildInfo::bundleIdentifier(anonymous.get(), arguments), expected)
            << (arguments.empty() ? "no arguments" : arguments.front());
        // A null bundle is accepted and behaves like one that has no identifier.
        EXPECT_EQ(BuildInfo::bundleIdentifier(nullptr, arguments), expected);
    }
    // Chains both steps: the name yields the helper's identifier, which in turn maps to the main
    // app.
    EXPECT_EQ(Process(BuildInfo::bundleIdentifier(nullptr, {"/x/ferneupdatehelper"})),
              Process::mainApp(Application::ferne));
}

TEST(BuildInfoTest, AProcessNamesItsOwnIdentifier) {
    // An extension's identifier is its application's identifier plus a suffix. The unknown
    // application has no base to extend, so even its widgets extension yields nothing.
    const std::pair<Process, std::optional<std::string>> table[] = {
        {Process::mainApp(Application::convora), "com.veltra.chat"},
        {Process::mainApp(Application::ferne), "com.veltra.ferne"},
        {Process::mainApp(Application::unknown), std::nullopt},
        {Process::extension(Application::convora, Extension::widgets), "com.veltra.chat.Widgets"},
        {Process::extension(Application::convora, Extension::menuBarAgentHelper),
         "com.veltra.chat.chat-helper"},
        {Process::extension(Application::convora, Extension::installer), "com.veltra.chat.installer"},
        {Process::extension(Application::ferne, Extension::widgets), "com.veltra.ferne.Widgets"},
        {Process::extension(Application::unknown, Extension::widgets), std::nullopt},
    };
    for (const auto& [process, identifier] : table)
        EXPECT_EQ(process.bundleIdentifier(), identifier);
    // The way back loses detail: the helper's identifier becomes the ferne main app, which names
    // com.veltra.ferne and not the string it was made from.
    EXPECT_EQ(Process(std::string("com.veltra.ferne.update-helper")).bundleIdentifier(), "com.veltra.ferne");
}

TEST(BuildInfoTest, ProcessesAreEqualOnlyInKindApplicationAndExtension) {
    EXPECT_EQ(Process::mainApp(Application::ferne), Process::mainApp(Application::ferne));
    // The unequal pairs differ in kind, then in application, then in extension, so a comparison
    // that skipped the application or the extension would fail here.
    EXPECT_NE(Process::mainApp(Application::ferne),
              Process::extension(Application::ferne, Extension::widgets));
    EXPECT_NE(Process::extension(Application::ferne, Extension::widgets),
              Process::extension(Application::convora, Extension::widgets));
    EXPECT_NE(Process::extension(Application::ferne, Extension::widgets),
              Process::extension(Application::ferne, Extension::installer));
}

TEST(BuildInfoTest, VersionTextsAreNonEmptyStringsOfTheInfoPlist) {
    testsupport::TemporaryDirectory dir;
    // One entry is empty, one holds text and one is an integer, to separate the reasons for
    // getting no value.
    auto bundle = fixtureBundle(dir, "Versions",
                                "<key>CFBundleShortVersionString</key><string></string>"
                                "<key>VTRDisplayVersion</key><string>1.2 (beta)</string>"
                                "<key>CFBundleVersion</key><integer>42</integer>");
    EXPECT_EQ(BuildInfo::infoPlistText(*bundle, "CFBundleShortVersionString"), std::nullopt);
    EXPECT_EQ(BuildInfo::infoPlistText(*bundle, "VTRDisplayVersion"), "1.2 (beta)");
    // The integer 42 is not converted to "42"; a value of another type reads the same as a missing
    // key.
    EXPECT_EQ(BuildInfo::infoPlistText(*bundle, "CFBundleVersion"), std::nullopt);
    EXPECT_EQ(BuildInfo::infoPlistText(*bundle, "Missing"), std::nullopt);
}

TEST(BuildInfoTest, TheRunningProcessIsWorkedOutOnce) {
    // The test executable has no bundle identifier and is not the update helper.
    EXPECT_EQ(BuildInfo::process(), Process::mainApp(Application::unknown));
    EXPECT_EQ(BuildInfo::application(), Application::unknown);
    // Comparing addresses shows that both calls return a reference to one stored object, which
    // equal values alone would not prove.
    EXPECT_EQ(&BuildInfo::process(), &BuildInfo::process());
    EXPECT_EQ(BuildInfo::version(), std::nullopt);
    EXPECT_EQ(BuildInfo::osBuildNumber(), std::nullopt);
    // Zero parts are written out, giving 15.0.0 and not 15.
    EXPECT_EQ(BuildInfo::operatingSystemVersion(), "15.0.0");
    EXPECT_EQ(BuildInfo::versionText({14, 4, 1}), "14.4.1");
}

} // namespace
