/*
 * Runs the existence check, the read and the decoding inside a spawned task and turns the failure
 * of each step into its own LoadImageError case. The caller's coroutine just awaits the task's
 * value, so those errors surface from that await.
 */
#include "ViewToolbelt/Images/LoadImage.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Files/FileManager.h"
#include "Platform/UI/Imaging/ImageCodec.h"

namespace vtr {

std::string LoadImageError::description() const {
    return platform::bridgedErrorDescription(domain(), code());
}

platform::Awaitable<platform::ui::Image> loadImage(platform::URL url) {
    auto task = platform::Task<platform::ui::Image>::spawn(
        [url = std::move(url)]() -> platform::Awaitable<platform::ui::Image> {
            // Tested before the read so that a missing file gets its own case; a file that
            // disappears after this test is reported as DecodingError instead.
            if (!platform::FileManager::defaultManager().fileExists(url.path()))
                throw LoadImageError(LoadImageError::FileNotFound{url});
            std::vector<std::uint8_t> bytes;
            try {
                bytes = platform::dataContentsOf(url, maximumImageFileBytes);
            } catch (...) {
                throw LoadImageError(LoadImageError::DecodingError{std::current_exception()});
            }
            auto image = platform::ui::decodeImage(bytes);
            if (!image)
                throw LoadImageError(LoadImageError::UnableToLoadImageData{});
            co_return std::move(*image);
        });
    co_return co_await task.value();
}

} // namespace vtr
