/*
 * Converts between encoded PNG, JPEG or GIF bytes and RGBA images by way of gdk-pixbuf. Decoding
 * picks the loader from the leading bytes, feeds it in pieces while a signal handler checks the
 * size, then copies the pixels out. Encoding lends the image's pixels to a pixbuf and saves that
 * to memory. Failures come back as an empty optional, and the small owner types release library
 * objects and errors on each return path.
 */
#include "Platform/UI/Imaging/ImageCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <memory>
#include <string>
#include <string_view>

namespace platform::ui {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Owns the error a library call may store in it. GLib expects the slot to be null when a call
// starts, so a slot that may already be filled must not be passed to another call.
struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot() {
        if (error)
            g_error_free(error);
    }
};

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view signature) {
    // The length test comes first, so `memcmp` never reads past the end of short or empty input.
    return bytes.size() >= signature.size() &&
           std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
}

const char* loaderName(ImageFormat format) {
    switch (format) {
    case ImageFormat::png:
        return "png";
    case ImageFormat::jpeg:
        return "jpeg";
    case ImageFormat::gif:
        return "gif";
    }
    return nullptr;
}

// Shared between `decodeImage` and the signal handler: the limit goes in and the refusal comes
// out. It must outlive every write and the close, since the handler holds a bare pointer to it.
struct SizeCheck {
    std::uint64_t maximumPixels;
    bool refused = false;
};

// Runs once the decoder has read the header and before it allocates the pixels. A size of 0 x 0
// tells every loader to stop there (the same request the library's own size probe makes).
void checkSize(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    // Multiplied in 64 bits because the product can exceed an int: 50000 x 50000 is 2,500,000,000.
    // A product equal to the limit is accepted.
    if (width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > check->maximumPixels) {
        check->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

// gdk-pixbuf's own pixels (RGB or RGBA, straight alpha, padded rows) as tightly packed RGBA.
Image imageFromPixbuf(GdkPixbuf* pixbuf) {
    const auto width = static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf));
    const auto height = static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guint8* source = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        // Rows are found by stride, not by width. An RGB image 5 pixels wide has 15 bytes of
        // pixels a row; with a stride of 16, the second row starts at byte 16 in the source but at
        // byte 20 in the output.
        const guint8* row = source + y * stride;
        std::uint8_t* out = pixels.data() + y * width * 4;
        for (std::size_t x = 0; x < width; ++x) {
            const guint8* p = row + x * static_cast<std::size_t>(channels);
            out[x * 4 + 0] = p[0];
            out[x * 4 + 1] = p[1];
            out[x * 4 + 2] = p[2];
            // Three-channel pixels have no fourth byte to read, so they become opaque.
            out[x * 4 + 3] = hasAlpha ? p[3] : 255;
        }
    }
    return Image(width, height, std::move(pixels));
}

std::optional<std::vector<std::uint8_t>> encode(const Image& image, const char* type, const char* optionKey,
                                                const char* optionValue) {
    // The width limit keeps the `width * 4` row stride below within an int: 536,870,911 x 4 is
    // 2,147,483,644, which still fits.
    if (image.isEmpty() || image.pixelWidth() > INT32_MAX / 4 || image.pixelHeight() > INT32_MAX)
        return std::nullopt;
    const int width = static_cast<int>(image.pixelWidth());
    // The pixbuf borrows the image's pixels for the length of this call.
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(image.pixels().data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                          width, static_cast<int>(image.pixelHeight()),
                                                          width * 4, nullptr, nullptr));
    if (!pixbuf)
        return std::nullopt;
    gchar* buffer = nullptr;
    gsize size = 0;
    ErrorSlot error;
    // The option list is variadic and ends at the first null key, so a call without an option
    // passes the null straight away.
    const gboolean saved =
        optionKey ? gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, type, &error.error, optionKey,
                                              optionValue, nullptr)
                  : gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, type, &error.error, nullptr);
    if (!saved) {
        g_free(buffer);
        return std::nullopt;
    }
    // Copied because the library's buffer must be released with `g_free`, which a vector would not
    // do. The image's scale and template flag are not passed to the encoder.
    std::vector<std::uint8_t> data(reinterpret_cast<std::uint8_t*>(buffer),
                                   reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return data;
}

} // namespace

std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> bytes) {
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n"))
        return ImageFormat::png;
    if (startsWith(bytes, "\xFF\xD8\xFF"))
        return ImageFormat::jpeg;
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a"))
        return ImageFormat::gif;
    return std::nullopt;
}

std::optional<Image> decodeImage(std::span<const std::uint8_t> bytes, std::uint64_t maximumPixels) {
    const auto format = sniffImageFormat(bytes);
    if (!format)
        return std::nullopt;
    ErrorSlot error;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(loaderName(*format), &error.error));
    if (!loader)
        return std::nullopt;
    SizeCheck check{maximumPixels};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(checkSize), &check);
    // Fed in pieces so that a refused size stops the decoder before the bulk of the data.
    constexpr std::size_t piece = 64 * 1024;
    bool written = true;
    // 150,000 bytes go in as 65,536, 65,536 and 18,928. The loop also ends at the first failed
    // write.
    for (std::size_t offset = 0; offset < bytes.size() && written && !check.refused; offset += piece) {
        const std::size_t length = std::min(piece, bytes.size() - offset);
        written = gdk_pixbuf_loader_write(loader.get(), bytes.data() + offset, length, &error.error);
    }
    // Closed in every case: a loader that is dropped open complains on the log.
    ErrorSlot closeError;
    // Closing takes its own error slot, since a failed write may have filled the first. It can
    // also report failure itself, for instance when the data ends too early.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &closeError.error);
    if (!written || !closed || check.refused)
        return std::nullopt;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()); // owned by the loader
    // The copy below reads one byte a sample and at least three channels, so other layouts are
    // turned away here.
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3)
        return std::nullopt;
    // The pixels are copied before the loader, and the pixbuf with it, is released on return.
    return imageFromPixbuf(pixbuf);
}

std::optional<std::vector<std::uint8_t>> encodePNG(const Image& image) {
    return encode(image, "png", nullptr, nullptr);
}

std::optional<std::vector<std::uint8_t>> encodeJPEG(const Image& image, double quality) {
    // `clamp` would let NaN through, and `lround` has no defined result for it.
    if (std::isnan(quality))
        return std::nullopt;
    // The option takes a whole percentage as text: 0.85 becomes "85", and 1.7 is clamped to 1 and
    // becomes "100".
    const auto percent = std::to_string(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    return encode(image, "jpeg", "quality", percent.c_str());
}

} // namespace platform::ui
