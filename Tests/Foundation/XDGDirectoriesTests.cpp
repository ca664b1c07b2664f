/*
 * Checks that the xdg lookups accept an absolute directory from the environment as it stands, and
 * fall back to defaults when the value is relative or empty.
 */
#include "Tests/Support/ScopedEnvironment.h"

#include "Platform/Foundation/XDGDirectories.h"

#include <gtest/gtest.h>

namespace {

namespace xdg = platform::xdg;

TEST(XDGDirectories, OnlyAbsoluteDirectoriesFromTheEnvironmentCount) {
    testsupport::ScopedEnvironment home("HOME", "/home/someone");
    {
        testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", "/elsewhere/config");
        EXPECT_EQ(xdg::configHome(), "/elsewhere/config");
    }
    {
        testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", "relative/config");
        testsupport::ScopedEnvironment data("XDG_DATA_HOME", "");
        EXPECT_EQ(xdg::configHome(), "/home/someone/.config");
        EXPECT_EQ(xdg::dataHome(), "/home/someone/.local/share");
    }
    {
        // Splitting at the colons gives "/a", "", "relative" and "/b/". The two absolute entries
        // stay, in order, and "/b/" must keep its slash, since "/b" is a different path value.
        testsupport::ScopedEnvironment dirs("XDG_DATA_DIRS", "/a::relative:/b/");
        EXPECT_EQ(xdg::dataDirs(), (std::vector<std::filesystem::path>{"/a", "/b/"}));
    }
    testsupport::ScopedEnvironment dirs("XDG_DATA_DIRS", "");
    EXPECT_EQ(xdg::dataDirs(), (std::vector<std::filesystem::path>{"/usr/local/share", "/usr/share"}));
}

} // namespace
