/*
 * Tests a file that lives as long as its last shared owner, or until the application announces its
 * end. The fixture redirects TMPDIR to a directory of its own, so the tests can see just what is
 * created and left behind. Creation queues a registration on the main queue, and the termination
 * notice works through it, so a test must poll that queue before posting the notice. Deletion
 * errors cannot be thrown to anyone and are checked through captured standard output.
 */
#include "Tests/Support/ReadOnlyDirectory.h"
#include "Tests/Support/TemporaryDirectory.h"

#include "FoundationToolbelt/TemporaryFile.h"

#include "Platform/AppKit/Application.h"
#include "Platform/Foundation/Error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

using platform::MainQueue;
using vtr::TemporaryFile;

// The zero byte in the middle would expose code that treats the contents as a C string.
const std::vector<std::uint8_t> contents{'h', 'i', 0, '!'};

class TemporaryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR"))
            saved_ = old;
        ::setenv("TMPDIR", temporary_.path().c_str(), 1);
    }
    void TearDown() override {
        // Runs registrations still waiting from this test, so that they do not spill over into the
        // next one.
        MainQueue::shared().poll();
        // An empty optional means TMPDIR was not set before, and then it must be unset again and
        // not left as an empty string.
        if (saved_) {
            ::setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    bool exists(const std::shared_ptr<TemporaryFile>& file) const {
        return std::filesystem::exists(file->url().path());
    }

    testsupport::TemporaryDirectory temporary_;
    std::optional<std::string> saved_;
};

TEST_F(TemporaryFileTest, IsAnOwnerOnlyFileNamedAfterAFreshUUIDUntilItsLastOwnerGoes) {
    auto first = TemporaryFile::make("clip.m4a", contents);
    auto second = TemporaryFile::make("clip.m4a", contents);
    EXPECT_NE(first->url(), second->url());
    const std::filesystem::path path = first->url().path();
    EXPECT_EQ(path.parent_path(), temporary_.path());
    // A UUID is 36 characters as text and "-clip.m4a" is 9, so the name has 45.
    EXPECT_EQ(path.filename().string().size(), 36 + std::string("-clip.m4a").size());
    EXPECT_TRUE(path.filename().string().ends_with("-clip.m4a"));
    // The length is given because a plain literal would end at the zero byte.
    EXPECT_EQ(testsupport::readFile(path), std::string("hi\0!", 4));
    struct stat info {};
    ::stat(path.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // With two owners, dropping the first must leave the file alone; dropping the second deletes
    // it.
    auto owner = first;
    first.reset();
    EXPECT_TRUE(std::filesystem::exists(path));
    testing::internal::CaptureStdout();
    owner.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    // Removed behind the owner's back, so the release below finds no file and must stay silent.
    std::filesystem::remove(second->url().path());
    second.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing to delete prints nothing";
}

TEST_F(TemporaryFileTest, IsDeletedWhenTheApplicationWillTerminate) {
    auto file = TemporaryFile::make("terminating", contents);
    auto gone = TemporaryFile::make("released early", contents);
    const std::string releasedPath = gone->url().path();
    // Released before its registration has run, so the poll meets an object that no longer exists.
    gone.reset();
    // The registration happens on the main queue, after creation.
    MainQueue::shared().poll();

    platform::appkit::Application::postWillTerminate();
    // The file is gone although its owner is still alive.
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(std::filesystem::exists(releasedPath));
}

TEST_F(TemporaryFileTest, NamesThatAreNoPlainFileNameAreRefused) {
    // The explicit length 5 keeps the zero byte and the x after it inside the name.
    const std::string names[] = {"a/b", ".", "..", "../escape", std::string("nul\0x", 5)};
    for (const auto& name : names) {
        try {
            TemporaryFile::make(name, contents);
            ADD_FAILURE() << name;
        } catch (const platform::PosixError& error) {
            EXPECT_EQ(error.errnoValue(), EINVAL);
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary_.path()));
    // Dots are refused as a whole name of "." or "..", not as part of a longer one.
    EXPECT_NO_THROW(TemporaryFile::make("..hidden.", contents));
}

TEST_F(TemporaryFileTest, AFailedWriteLeavesNoFileAndThrows) {
    ::setenv("TMPDIR", (temporary_ / "missing").c_str(), 1);
    EXPECT_THROW(TemporaryFile::make("x", contents), platform::PosixError);
}

TEST_F(TemporaryFileTest, AFailedDeletionPrintsOneLineAndLeavesTheFile) {
    auto file = TemporaryFile::make("stuck", contents);
    const auto url = file->url();
    testing::internal::CaptureStdout();
    {
        // Removing a file needs write permission on its directory, so the release must happen
        // inside this block. Leaving the block ends the restriction before the fixture cleans up.
        testsupport::ReadOnlyDirectory readOnly(temporary_.path());
        if (!readOnly.isEffective()) {
            // Ends the capture before skipping, or standard output would stay redirected for the
            // tests that follow.
            testing::internal::GetCapturedStdout();
            GTEST_SKIP() << "cannot make a directory read-only for root here";
        }
        file.reset();
    }
    // A missing permission gives EACCES to an ordinary user. Root is not bound by permission bits,
    // so where the block holds for root as well, the expected error is EPERM.
    const int expectedErrno = ::geteuid() == 0 ? EPERM : EACCES;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error deleting file at '" + url.absoluteString() + "': " +
                  platform::PosixError(expectedErrno, "cannot remove " + url.path()).description() + "\n");
    EXPECT_TRUE(std::filesystem::exists(url.path()));
}

} // namespace
