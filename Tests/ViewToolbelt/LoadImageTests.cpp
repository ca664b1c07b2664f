/*
 * Runs `vtr::loadImage` on real files in a temporary directory and checks the decoded pixels or
 * the exact error that comes back. `load` blocks on the coroutine and splits its outcome into a
 * returned image or a filled `error`, so a test can check both without its own `try`. Valid input
 * comes from `pngOf`; the oversized picture is a small PNG with a patched header and a checksum
 * recomputed by `crc32`.
 */
#include "../Support/TemporaryDirectory.h"
#include "ViewToolbelt/Images/LoadImage.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Error.h"
#include "Platform/UI/Imaging/ImageCodec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::ui::Image;
using vtr::LoadImageError;

// Waits for the task on the calling thread. Only a `LoadImageError` becomes `error`; another
// exception type passes through to the test. On success `error` is left as it was, so callers pass
// a fresh optional for each call.
std::optional<Image> load(const std::filesystem::path& path, std::optional<LoadImageError>& error) {
    auto task =
        platform::spawn([url = platform::URL::fileURL(path.string())]() -> platform::Awaitable<Image> {
            co_return co_await vtr::loadImage(url);
        });
    try {
        return task.blockingValue();
    } catch (const LoadImageError& e) {
        error = e;
    }
    return std::nullopt;
}

// Bitwise CRC-32 in the form PNG chunks use: start with all ones, take the low bit first, invert
// at the end. The loop variable is `unsigned char` so that bytes from 0x80 up are not
// sign-extended into the high bits of `crc`.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

std::string pngOf(const Image& image) {
    const auto png = *platform::ui::encodePNG(image);
    return std::string(png.begin(), png.end());
}

TEST(LoadImageTest, DecodesAnImageFile) {
    testsupport::TemporaryDirectory directory;
    // Two pixels of four bytes each. The second has alpha 128, so the comparison also covers a
    // partly transparent pixel.
    const Image source(2, 1, {1, 2, 3, 255, 200, 100, 50, 128});
    testsupport::writeFile(directory / "picture.dat", pngOf(source)); // the name says nothing
    std::optional<LoadImageError> error;
    const auto image = load(directory / "picture.dat", error);
    ASSERT_TRUE(image) << (error ? error->description() : "");
    EXPECT_EQ(image->pixels(), source.pixels());
}

TEST(LoadImageTest, EachFailureHasItsOwnCase) {
    testsupport::TemporaryDirectory directory;
    testsupport::writeFile(directory / "notes.txt", "not an image");
    testsupport::writeFile(directory / "empty.png", "");
    std::filesystem::create_directory(directory / "folder");
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of giving the error the table expects.
    ASSERT_EQ(::mkfifo((directory / "pipe").c_str(), 0600), 0);
    // A PNG header that claims 20000 x 20000 pixels, over the 100-megapixel limit.
    std::string huge = pngOf(Image::blank(1, 1));
    // Width sits at bytes 16 to 19 and height at 20 to 23, high byte first. Bytes 17 and 21 are
    // already 0 from the 1 x 1 source, so each size becomes 0x00004E20 = 78 * 256 + 32 = 20000, or
    // 400 megapixels in total.
    huge[16] = huge[20] = 0;
    huge[18] = huge[22] = 0x4E;
    huge[19] = huge[23] = 0x20;
    // Without a matching checksum a decoder could reject the file as corrupt, and the size limit
    // would not be what is tested. The result goes back in at bytes 29 to 32, high byte first.
    const std::uint32_t crc = crc32(huge.substr(12, 17)); // "IHDR" and its 13 bytes
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    testsupport::writeFile(directory / "huge.png", huge);
    // One byte over 64 MiB, as a sparse file.
    {
        const int fd = ::open((directory / "large.png").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(vtr::maximumImageFileBytes + 1)), 0);
        ::close(fd);
    }

    // `errorCase` is compared with both `index()` and `code()`, so reordering the alternatives of
    // `LoadImageError` breaks these rows and the "error 0" text below.
    const struct {
        const char* name;
        std::size_t errorCase; // 0 fileNotFound, 1 decodingError, 2 unableToLoadImageData
    } cases[] = {
        {"missing.png", 0}, {"folder", 1}, {"large.png", 1}, {"notes.txt", 2},
        {"empty.png", 2},   {"pipe", 2},   {"huge.png", 2},
    };
    for (const auto& c : cases) {
        std::optional<LoadImageError> error;
        EXPECT_FALSE(load(directory / c.name, error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->index(), c.errorCase) << c.name;
        EXPECT_EQ(error->code(), static_cast<long>(c.errorCase));
    }

    std::optional<LoadImageError> missing;
    load(directory / "missing.png", missing);
    ASSERT_TRUE(missing && missing->getIf<LoadImageError::FileNotFound>());
    EXPECT_EQ(missing->getIf<LoadImageError::FileNotFound>()->url,
              platform::URL::fileURL((directory / "missing.png").string()));
    EXPECT_EQ(missing->description(),
              "The operation couldn’t be completed. (ViewToolbelt.LoadImageError error 0.)");

    // The read error itself travels in the case.
    for (const auto& [name, errnoValue] : {std::pair{"folder", EISDIR}, {"large.png", EFBIG}}) {
        std::optional<LoadImageError> unreadable;
        load(directory / name, unreadable);
        ASSERT_TRUE(unreadable && unreadable->getIf<LoadImageError::DecodingError>()) << name;
        // The case holds an exception pointer, which can only be inspected by rethrowing it. An
        // error other than `PosixError` is not caught here and fails the test.
        try {
            std::rethrow_exception(unreadable->getIf<LoadImageError::DecodingError>()->error);
        } catch (const platform::PosixError& error) {
            EXPECT_EQ(error.errnoValue(), errnoValue) << name;
        }
    }
}

} // namespace
