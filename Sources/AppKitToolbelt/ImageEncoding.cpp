/*
 * Encodes images as JPEG or PNG, with asynchronous forms that do the work in a spawned task. These
 * hand encodeAway a closure returning optional data, and it turns an absent result into an
 * exception.
 */
#include "AppKitToolbelt/ImageEncoding.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Imaging/ImageCodec.h"

namespace vtr {

namespace {

using Data = std::vector<std::uint8_t>;

// Runs `encode` on the concurrent executor and turns none into ConversionError::failed.
template <typename Encode>
platform::Awaitable<Data> encodeAway(Encode encode) {
    // The closure owns its image, so the task does not depend on the caller's copy staying alive.
    auto task = platform::Task<Data>::spawn([encode = std::move(encode)]() -> platform::Awaitable<Data> {
        auto data = encode();
        // Thrown inside the task, the error reaches the caller through the `co_await` on
        // `task.value()`.
        if (!data)
            throw ConversionError::failed();
        co_return std::move(*data);
    });
    co_return co_await task.value();
}

} // namespace

std::string ConversionError::description() const {
    return "Image conversion failed";
}

std::optional<Data> jpegData(const platform::ui::Image& image, double compressionQuality) {
    return platform::ui::encodeJPEG(image, compressionQuality);
}

platform::Awaitable<Data> asJPEGData(platform::ui::Image image, double compressionQuality) {
    return encodeAway(
        [image = std::move(image), compressionQuality] { return jpegData(image, compressionQuality); });
}

platform::Awaitable<Data> asPNGData(platform::ui::Image image, bool /*isOpaque*/) {
    return encodeAway([image = std::move(image)] { return platform::ui::encodePNG(image); });
}

} // namespace vtr
