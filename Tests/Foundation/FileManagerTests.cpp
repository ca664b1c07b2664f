/*
 * Runs the file manager and the data reading and writing functions against real files in a
 * temporary directory made for each test that touches the disk. Results are checked on disk with
 * the standard library or stat, and failures through errnoOf, which turns a thrown PosixError into
 * a number to compare. Many tests also check that a refused operation left the existing files as
 * they were.
 */
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Files/FileManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using platform::FileManager;
using platform::URL;

URL url(const std::filesystem::path& path) {
    return URL::fileURL(path.string());
}

// Gives the errno of a thrown PosixError, or 0 when the operation succeeds. Another exception type
// passes through and fails the test, so each expected errno also pins the type thrown.
int errnoOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const platform::PosixError& error) {
        return error.errnoValue();
    }
    return 0;
}

TEST(FileManagerTest, CreatesDirectoriesWithTheAskedModeAndKeepsExistingOnes) {
    testsupport::TemporaryDirectory dir;
    auto& files = FileManager::defaultManager();
    const platform::FileAttributes ownerOnly{{platform::FileAttributeKey::posixPermissions, 0700}};
    std::filesystem::create_directory(dir / "existing");
    // Set explicitly because create_directory is subject to the umask, and the 0755 checked below
    // must not depend on the environment.
    std::filesystem::permissions(dir / "existing", std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace);

    // Missing parents are asked for, so existing/a is made on the way to b; the attributes must
    // not reach the directory that was already there.
    files.createDirectory(url(dir / "existing/a/b"), true, ownerOnly);
    struct stat info {};
    ::stat((dir / "existing/a/b").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ::stat((dir / "existing").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    // Asked-for permissions hold whatever the umask.
    const mode_t umask = ::umask(077);
    // Under umask 077 a plain mkdir with 0750 would give 0700. The umask belongs to the whole
    // process, so it is put back before anything else runs.
    files.createDirectory(url(dir / "shared"), false,
                          platform::FileAttributes{{platform::FileAttributeKey::posixPermissions, 0750}});
    ::umask(umask);
    ::stat((dir / "shared").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0750u);

    // Without parents being asked for, an existing directory is an error instead of a success, and
    // a missing parent is not made.
    EXPECT_EQ(errnoOf([&] { files.createDirectory(url(dir / "existing"), false); }), EEXIST);
    EXPECT_EQ(errnoOf([&] { files.createDirectory(url(dir / "missing/child"), false); }), ENOENT);
}

TEST(FileManagerTest, MoveCopyAndRemoveRefuseToClobberOrToRemoveNothing) {
    testsupport::TemporaryDirectory dir;
    auto& files = FileManager::defaultManager();
    testsupport::writeFile(dir / "tree/file", "one");
    testsupport::writeFile(dir / "taken", "taken");
    // The target is the relative text "file", which the copy must carry over unchanged. Had the
    // link been followed, the copy would be a regular file and read_symlink would throw.
    std::filesystem::create_symlink("file", dir / "tree/link");

    files.copyItem(url(dir / "tree"), url(dir / "copy"));
    EXPECT_EQ(testsupport::readFile(dir / "copy/file"), "one");
    EXPECT_EQ(std::filesystem::read_symlink(dir / "copy/link"), "file") << "a link is copied as a link";
    EXPECT_EQ(errnoOf([&] { files.copyItem(url(dir / "tree"), url(dir / "taken")); }), EEXIST);

    // A bare rename would silently replace the destination file. The source must also survive the
    // refusal, because the next line moves it.
    EXPECT_EQ(errnoOf([&] { files.moveItem(url(dir / "copy/file"), url(dir / "taken")); }), EEXIST);
    files.moveItem(url(dir / "copy/file"), url(dir / "moved"));
    EXPECT_EQ(testsupport::readFile(dir / "moved"), "one");

    files.removeItem(url(dir / "tree"));
    EXPECT_FALSE(files.fileExists((dir / "tree").string()));
    EXPECT_EQ(errnoOf([&] { files.removeItem(url(dir / "tree")); }), ENOENT);
}

TEST(FileManagerTest, ReplaceKeepsTheBackupOnlyWhenAsked) {
    testsupport::TemporaryDirectory dir;
    auto& files = FileManager::defaultManager();
    // The round that drops the backup comes first, so the backup read after the loop can only come
    // from the second round.
    for (bool keep : {false, true}) {
        testsupport::writeFile(dir / "original", "old");
        testsupport::writeFile(dir / "replacement", "new");
        const auto options = keep ? FileManager::ItemReplacementOptions::withoutDeletingBackupItem
                                  : FileManager::ItemReplacementOptions::none;
        auto result = files.replaceItem(url(dir / "original"), url(dir / "replacement"), "backup", options);
        // The result names the original's location, not that of the replacement, which is gone by
        // then.
        EXPECT_EQ(result, url(dir / "original"));
        EXPECT_EQ(testsupport::readFile(dir / "original"), "new");
        EXPECT_FALSE(files.fileExists((dir / "replacement").string()));
        EXPECT_EQ(files.fileExists((dir / "backup").string()), keep);
    }
    EXPECT_EQ(testsupport::readFile(dir / "backup"), "old");
}

TEST(FileManagerTest, WritesDataInPlaceOrAtomicallyAndReadsItBack) {
    testsupport::TemporaryDirectory dir;
    // The zero in the middle would cut the data short if it were ever handled as a C string.
    const std::vector<std::uint8_t> bytes{'a', 0, 'b'};
    for (auto options : {platform::DataWritingOptions::none, platform::DataWritingOptions::atomic}) {
        // The old contents are longer than the three new bytes, so a write in place that did not
        // truncate would leave a tail and fail the comparison.
        testsupport::writeFile(dir / "data", "longer old contents");
        platform::writeData(bytes, url(dir / "data"), options);
        EXPECT_EQ(platform::dataContentsOf(url(dir / "data")), bytes);
        // The file exists by now, so both ways of writing have to refuse when overwriting is ruled
        // out.
        EXPECT_EQ(errnoOf([&] {
                      platform::writeData(bytes, url(dir / "data"),
                                          options | platform::DataWritingOptions::withoutOverwriting);
                  }),
                  EEXIST);
        std::filesystem::remove(dir / "data");
    }
    // Each round removed its data file, so an entry still here would be a leftover of a write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0) << "no temporary left";
    EXPECT_EQ(errnoOf([&] { platform::dataContentsOf(url(dir / "data")); }), ENOENT);
}

TEST(FileManagerTest, AFailedReplaceLeavesTheOriginalInPlace) {
    testsupport::TemporaryDirectory dir;
    auto& files = FileManager::defaultManager();
    testsupport::writeFile(dir / "original", "old");
    // The replacement is missing, so the call must fail without leaving the original moved aside
    // under the backup name.
    EXPECT_EQ(errnoOf([&] {
                  files.replaceItem(url(dir / "original"), url(dir / "missing"), "backup",
                                    FileManager::ItemReplacementOptions::none);
              }),
              ENOENT);
    EXPECT_EQ(testsupport::readFile(dir / "original"), "old");
    EXPECT_FALSE(files.fileExists((dir / "backup").string()));

    testsupport::writeFile(dir / "replacement", "new");
    // None of these names a plain entry beside the original: one is empty, two are directory
    // references and one has a slash.
    for (const char* name : {"", ".", "..", "sub/backup"}) {
        EXPECT_EQ(errnoOf([&] {
                      files.replaceItem(url(dir / "original"), url(dir / "replacement"), name,
                                        FileManager::ItemReplacementOptions::none);
                  }),
                  EINVAL)
            << name;
    }
    EXPECT_EQ(testsupport::readFile(dir / "original"), "old");
}

TEST(FileManagerTest, CreatingADirectoryWhereAFileStandsFails) {
    testsupport::TemporaryDirectory dir;
    testsupport::writeFile(dir / "file", "");
    auto& files = FileManager::defaultManager();
    // Asking for parents doesn't make a regular file in the way acceptable.
    EXPECT_EQ(errnoOf([&] { files.createDirectory(url(dir / "file"), true); }), EEXIST);
}

TEST(FileManagerTest, TheTemporaryDirectoryIsAnAbsoluteTMPDIRElseTmp) {
    auto& files = FileManager::defaultManager();
    {
        testsupport::ScopedEnvironment tmpdir("TMPDIR", "/var/tmp");
        EXPECT_EQ(files.temporaryDirectory(), URL::fileURL("/var/tmp", true));
    }
    // A relative value would depend on the working directory, and an empty one names nothing, so
    // both fall back to /tmp.
    for (const char* ignored : {"relative/tmp", ""}) {
        testsupport::ScopedEnvironment tmpdir("TMPDIR", ignored);
        EXPECT_EQ(files.temporaryDirectory(), URL::fileURL("/tmp", true)) << ignored;
    }
}

} // namespace
