/*
 * Builds small bundle trees in a temporary directory and checks how Bundle opens them, reads their
 * Info.plist and finds the bundle an executable belongs to. Bundle::at gives null for a path that
 * is no directory, but opens a directory whose Info.plist is missing or broken, and lookups then
 * find no value. Bundle::containing starts from an executable instead and falls back on its
 * directory when no application encloses it. The final check reads /proc/self/exe and so needs
 * Linux.
 */
#include "Tests/Support/TemporaryDirectory.h"

#include "Platform/Foundation/Bundle.h"

#include <gtest/gtest.h>

using platform::Bundle;
using platform::URL;
namespace fs = std::filesystem;

namespace {

// Wraps key and value elements in a complete property list. The entries go in as raw XML without
// escaping, so callers must pass well-formed markup; the truncated file for Broken.app is
// therefore written without this helper.
std::string infoPlist(const std::string& entries) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)" +
           entries + "</dict></plist>\n";
}

} // namespace

TEST(Bundle, ReadsTheInformationDictionaryOfAnApplication) {
    testsupport::TemporaryDirectory dir;
    testsupport::writeFile(dir / "Ferne.app/Contents/Info.plist",
                           infoPlist("<key>CFBundleIdentifier</key><string>com.example.ferne</string>"
                                     "<key>VTRBuildTimestamp</key><string>2024-05-01T10:00:00Z</string>"
                                     "<key>Count</key><integer>-3</integer>"
                                     "<key>Enabled</key><true/>"
                                     "<key>List</key><array><string>a</string></array>"));

    auto bundle = Bundle::at(URL::fileURL((dir / "Ferne.app").string(), true));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundlePath(), dir / "Ferne.app");
    EXPECT_EQ(bundle->bundleURL().pathExtension(), "app");
    EXPECT_EQ(bundle->bundleIdentifier(), "com.example.ferne");
    EXPECT_EQ(bundle->stringForInfoDictionaryKey("VTRBuildTimestamp"), "2024-05-01T10:00:00Z");
    EXPECT_EQ(bundle->stringForInfoDictionaryKey("Count"), std::nullopt) << "a number is not a string";
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Count"), Bundle::InfoValue(std::int64_t{-3}));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Enabled"), Bundle::InfoValue(true));
    // An array comes back as Other, so the key still counts as present, unlike the missing key
    // below, which gives nullopt.
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("List"), Bundle::InfoValue(Bundle::Other{}));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), std::nullopt);
}

TEST(Bundle, OpensOnlyDirectoriesAndToleratesMissingOrBrokenInfo) {
    testsupport::TemporaryDirectory dir;
    EXPECT_EQ(Bundle::at(dir / "Missing.app"), nullptr);
    testsupport::writeFile(dir / "file", "x");
    EXPECT_EQ(Bundle::at(dir / "file"), nullptr);
    // A URL that is not a file URL is refused like a missing path, with null and no exception.
    EXPECT_EQ(Bundle::at(*URL::fromString("https://example.com/Ferne.app")), nullptr);

    // The directory alone is enough to open a bundle; without an Info.plist it merely has no
    // identifier.
    fs::create_directories(dir / "Empty.app");
    auto empty = Bundle::at(dir / "Empty.app");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->bundleIdentifier(), std::nullopt);

    // The text breaks off inside a key. The failed parse costs the bundle its values but does not
    // stop it from opening.
    testsupport::writeFile(dir / "Broken.app/Contents/Info.plist", "<plist><dict><key>CFBundle");
    auto broken = Bundle::at(dir / "Broken.app");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->bundleIdentifier(), std::nullopt);

    testsupport::writeFile(dir / "Blank.app/Info.plist",
                           infoPlist("<key>CFBundleIdentifier</key><string></string>"));
    EXPECT_EQ(Bundle::at(dir / "Blank.app")->bundleIdentifier(), std::nullopt);

    // A flat bundle keeps its Info.plist at the top.
    testsupport::writeFile(dir / "tools/Info.plist",
                           infoPlist("<key>CFBundleIdentifier</key><string>com.example.tool</string>"));
    // Neither the trailing slash nor the lack of an .app extension gets in the way.
    EXPECT_EQ(Bundle::at(dir / "tools/")->bundleIdentifier(), "com.example.tool");
}

TEST(Bundle, AnExecutableBelongsToTheBundleWhoseContentsMacOSHoldsIt) {
    testsupport::TemporaryDirectory dir;
    auto app = dir / "Ferne.app";
    // The helper application lies inside the outer one, so both enclose its executable. The
    // innermost has to win, which the differing identifiers make visible.
    auto helper = app / "Contents/Library/LoginItems/VeskXPCHelper.app";
    testsupport::writeFile(app / "Contents/Info.plist",
                           infoPlist("<key>CFBundleIdentifier</key><string>com.example.ferne</string>"));
    testsupport::writeFile(helper / "Contents/Info.plist",
                           infoPlist("<key>CFBundleIdentifier</key><string>com.example.helper</string>"));
    // The executables can be empty files, since the lookup goes by where they lie.
    testsupport::writeFile(app / "Contents/MacOS/ferne", "");
    testsupport::writeFile(helper / "Contents/MacOS/vesk-xpc-helper", "");
    testsupport::writeFile(dir / "bin/tool", "");
    testsupport::writeFile(dir / "plain/MacOS/tool", "");

    EXPECT_EQ(Bundle::containing(app / "Contents/MacOS/ferne")->bundlePath(), app);
    EXPECT_EQ(Bundle::containing(helper / "Contents/MacOS/vesk-xpc-helper")->bundleIdentifier(),
              "com.example.helper");
    // Outside an application the result is the executable's own directory, not null.
    EXPECT_EQ(Bundle::containing(dir / "bin/tool")->bundlePath(), dir / "bin");
    // A MacOS directory counts only below Contents. Here its parent is "plain", so the bundle is
    // plain/MacOS itself and not a directory further up.
    EXPECT_EQ(Bundle::containing(dir / "plain/MacOS/tool")->bundlePath(), dir / "plain/MacOS");

    // The test program itself is no application: its bundle is its directory.
    EXPECT_EQ(Bundle::main().bundlePath(), fs::read_symlink("/proc/self/exe").parent_path());
}
