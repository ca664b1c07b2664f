#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Error.h"
#include "Platform/UI/Graphics/Image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vtr {

/// Why an image could not be encoded. One case, `failed`.
class ConversionError final : public platform::Error {
public:
    enum class Case { failed };

    static ConversionError failed() { return ConversionError(Case::failed); }
    Case errorCase() const { return case_; }

    /// "Image conversion failed"
    std::string description() const override;
    std::string domain() const override { return "AppKitToolbelt.NSImage.ConversionError"; }
    long code() const override { return static_cast<long>(case_); }

    friend bool operator==(const ConversionError& a, const ConversionError& b) { return a.case_ == b.case_; }
    std::size_t hashValue() const { return static_cast<std::size_t>(case_); }

private:
    explicit ConversionError(Case c) : case_(c) {}
    Case case_;
};

/// The image as JPEG at `compressionQuality` (0 the smallest, 1 the best; outside that range
/// clamped to it), or none: an empty image, or a quality that is NaN.
std::optional<std::vector<std::uint8_t>> jpegData(const platform::ui::Image& image,
                                                  double compressionQuality);

/// `jpegData` on the shared concurrent executor; throws ConversionError::failed for none.
platform::Awaitable<std::vector<std::uint8_t>> asJPEGData(platform::ui::Image image,
                                                          double compressionQuality);

/// The image as PNG on the shared concurrent executor; throws ConversionError::failed for an
/// empty image. `isOpaque` changes nothing: the alpha channel is always written.
platform::Awaitable<std::vector<std::uint8_t>> asPNGData(platform::ui::Image image, bool isOpaque);

} // namespace vtr
