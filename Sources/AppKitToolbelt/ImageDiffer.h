#pragma once

#include "Platform/UI/Graphics/Image.h"

#include <optional>

namespace vtr {

/// Measures how different two images are, from 0 (alike) to 1; none when they cannot be compared.
class ImageDiffer {
public:
    virtual ~ImageDiffer() = default;
    virtual std::optional<double> difference(const platform::ui::Image& first,
                                             const platform::ui::Image& second) const = 0;
};

/// The mean absolute difference: per pixel and colour channel |a − b|, averaged over the whole
/// image and rounded to 8 bits per channel, then (R + G + B) / 765. Alpha is ignored. Images of
/// different pixel sizes, and empty images, have none.
class MeanAbsoluteErrorImageDiffer final : public ImageDiffer {
public:
    std::optional<double> difference(const platform::ui::Image& first,
                                     const platform::ui::Image& second) const override;
};

} // namespace vtr
