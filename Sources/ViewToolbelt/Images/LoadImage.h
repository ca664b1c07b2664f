#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"
#include "Platform/UI/Graphics/Image.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <variant>

namespace vtr {

/// Why an image file could not be loaded. The cases have no texts of their own: the description
/// is the runtime's generic one.
class LoadImageError final : public platform::Error {
public:
    struct FileNotFound {
        platform::URL url;
    };
    /// Reading the file's bytes failed with `error`.
    struct DecodingError {
        std::exception_ptr error;
    };
    /// The bytes are not an image the decoder reads.
    struct UnableToLoadImageData {};

    using Variant = std::variant<FileNotFound, DecodingError, UnableToLoadImageData>;

    template <typename C>
    requires std::is_constructible_v<Variant, C> LoadImageError(C errorCase)
        : variant_(std::move(errorCase)) {}

    /// The case's position in declared order, from 0; also the code.
    std::size_t index() const { return variant_.index(); }
    template <typename C>
    const C* getIf() const {
        return std::get_if<C>(&variant_);
    }

    std::string description() const override;
    std::string domain() const override { return "ViewToolbelt.LoadImageError"; }
    long code() const override { return static_cast<long>(index()); }

private:
    Variant variant_;
};

/// The largest file `loadImage` reads: 64 MiB.
inline constexpr std::size_t maximumImageFileBytes = 64 * 1024 * 1024;

/// Reads and decodes the image file at a file URL on the shared concurrent executor: PNG, JPEG or
/// GIF, told by content, of at most 100 megapixels. Throws LoadImageError: `FileNotFound` when
/// nothing is at the path, `DecodingError` with the read error when the file cannot be read (a
/// file over `maximumImageFileBytes` fails as too large), `UnableToLoadImageData` when its
/// bytes are no such image.
platform::Awaitable<platform::ui::Image> loadImage(platform::URL url);

} // namespace vtr
