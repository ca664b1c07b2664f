#pragma once

#include "Platform/UI/Geometry/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace platform::ui {

/// A bitmap: RGBA8 pixels with straight (not premultiplied) alpha, row by row from the top, four
/// bytes a pixel. Its size in points is its pixel size divided by its scale (2 for a 2x image). A
/// template image is a mask the view tints.
class Image {
public:
    Image() = default;
    /// `pixels` holds exactly width × height × 4 bytes; anything else is a caller's mistake.
    Image(std::size_t pixelWidth, std::size_t pixelHeight, std::vector<std::uint8_t> pixels, Float scale = 1)
        : pixelWidth_(pixelWidth), pixelHeight_(pixelHeight), scale_(scale), pixels_(std::move(pixels)) {
        if (pixels_.size() != pixelWidth * pixelHeight * 4) {
            throw std::invalid_argument("Image: pixel data does not match the pixel size");
        }
        if (!(scale > 0)) {
            throw std::invalid_argument("Image: scale must be positive");
        }
    }
    /// A transparent image of the given pixel size.
    static Image blank(std::size_t pixelWidth, std::size_t pixelHeight, Float scale = 1) {
        return Image(pixelWidth, pixelHeight, std::vector<std::uint8_t>(pixelWidth * pixelHeight * 4), scale);
    }

    std::size_t pixelWidth() const { return pixelWidth_; }
    std::size_t pixelHeight() const { return pixelHeight_; }
    Float scale() const { return scale_; }
    Size size() const {
        return {static_cast<Float>(pixelWidth_) / scale_, static_cast<Float>(pixelHeight_) / scale_};
    }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    bool isEmpty() const { return pixelWidth_ == 0 || pixelHeight_ == 0; }

    bool isTemplate() const { return isTemplate_; }
    void setTemplate(bool isTemplate) { isTemplate_ = isTemplate; }

    friend bool operator==(const Image&, const Image&) = default;

private:
    std::size_t pixelWidth_ = 0;
    std::size_t pixelHeight_ = 0;
    Float scale_ = 1;
    std::vector<std::uint8_t> pixels_;
    bool isTemplate_ = false;
};

} // namespace platform::ui
