/*
 * Checks URL construction from file paths and from text, along with the accessors and the methods
 * that derive new URLs. The expectations separate the encoded absoluteString() from path() and the
 * components, which are decoded.
 */
#include "Platform/Foundation/URL.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::URL;

TEST(URL, FileURLsAndPathComponents) {
    // The directory flag gives the text its trailing slash, which pathExtension() must look past.
    auto app = URL::fileURL("/Applications/Ferne.app", true);
    EXPECT_EQ(app.absoluteString(), "file:///Applications/Ferne.app/");
    EXPECT_TRUE(app.isFileURL());
    EXPECT_EQ(app.pathExtension(), "app");
    // appendingPath takes several components at once; its slash separates them and isn't encoded.
    auto plist = app.appendingPath("Contents/Info.plist");
    EXPECT_EQ(plist.path(), "/Applications/Ferne.app/Contents/Info.plist");
    EXPECT_EQ(plist.pathComponents(),
              (std::vector<std::string>{"/", "Applications", "Ferne.app", "Contents", "Info.plist"}));
    EXPECT_EQ(plist.lastPathComponent(), "Info.plist");
    EXPECT_EQ(plist.deletingLastPathComponent().path(), "/Applications/Ferne.app/Contents");
}

TEST(URL, ARelativeFilePathIsTakenFromTheWorkingDirectory) {
    const auto directory = std::filesystem::current_path();
    EXPECT_EQ(URL::fileURL("sub/file.txt").path(), (directory / "sub" / "file.txt").string());
    const auto app = URL::fileURL("Ferne.app", true);
    // path() leaves out the trailing slash that absoluteString() shows for the same directory.
    EXPECT_EQ(app.path(), (directory / "Ferne.app").string());
    EXPECT_TRUE(app.absoluteString().ends_with("/Ferne.app/")) << app.absoluteString();
}

TEST(URL, ComponentsWithSpacesArePercentEncodedAndDecoded) {
    // An unencoded # would begin a fragment and cut the path after "a b".
    auto u = URL::fileURL("/tmp").appendingPathComponent("a b#c");
    EXPECT_EQ(u.absoluteString(), "file:///tmp/a%20b%23c");
    EXPECT_EQ(u.lastPathComponent(), "a b#c");
}

TEST(URL, ParseRejectsInvalidText) {
    EXPECT_TRUE(URL::fromString("https://example.test/a?b=c"));
    EXPECT_FALSE(URL::fromString(""));
    // The bracket of the IPv6 address is never closed.
    EXPECT_FALSE(URL::fromString("http://[::1"));
    EXPECT_EQ(URL::fromString("https://example.test/v1/telemetry")->host(), "example.test");
}
