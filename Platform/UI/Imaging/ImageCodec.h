#pragma once

#include "Platform/UI/Graphics/Image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::ui {

/// The formats the decoder reads. A format is told by the data's first bytes, never by a file
/// name or a declared type, so no other decoder of the codec library ever sees the data.
enum class ImageFormat { png, jpeg, gif };

/// The format whose signature starts `bytes`; none for anything else.
std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> bytes);

/// The largest image the decoder builds by default: 100 megapixels (400 MB of pixels).
inline constexpr std::uint64_t defaultMaximumDecodedPixels = 100'000'000;

/// Decodes a PNG, JPEG or GIF (its first frame) into straight-alpha RGBA at scale 1. Data of any
/// other format, data the decoder rejects, and an image whose width × height exceeds
/// `maximumPixels` give none; the size is checked from the header, before any pixel is allocated.
/// Failures come back as none, never as an exception or an exit.
std::optional<Image> decodeImage(std::span<const std::uint8_t> bytes,
                                 std::uint64_t maximumPixels = defaultMaximumDecodedPixels);

/// The image as PNG (RGBA, lossless: decoding gives the same pixels back). None for an empty image.
std::optional<std::vector<std::uint8_t>> encodePNG(const Image& image);

/// The image as baseline JPEG (alpha dropped) at `quality` in [0, 1], 1 the best; a quality
/// outside that range is clamped to it. None for an empty image or a quality that is NaN.
std::optional<std::vector<std::uint8_t>> encodeJPEG(const Image& image, double quality);

} // namespace platform::ui
