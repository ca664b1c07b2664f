#pragma once

#include "CoreToolbelt/MemoryCache.h"
#include "ViewToolbelt/Images/SVG.h"

#include <memory>
#include <optional>

namespace vtr {

/// The default SVG loading: rendered images cached per markup, display scale and requested size.
/// One instance serves the process; it is used on the main thread only.
class StandardSVGLoader {
public:
    /// What the cache tells apart. The rendering mode is not part of it: a request that differs
    /// only in mode gets the image cached for the first, template flag included.
    struct CacheKey {
        SVG svg;
        platform::ui::Float displayScale = 1;
        std::optional<platform::ui::Float> width;
        std::optional<platform::ui::Float> height;

        friend bool operator==(const CacheKey&, const CacheKey&) = default;
        std::size_t hashValue() const;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const { return key.hashValue(); }
    };
    using Cache = MemoryCache<CacheKey, platform::ui::Image, CacheKeyHash>;

    static constexpr std::size_t cacheCountLimit = 20;

    static StandardSVGLoader& shared();

    /// The cached image for the request, else a fresh rendering, which is cached; when rendering
    /// gives none, the SVG's fallback image (possibly none), which is not cached, so a later
    /// call renders again.
    std::optional<platform::ui::Image> load(const SVG& svg, platform::ui::Float displayScale,
                                            TemplateRenderingMode renderingMode,
                                            std::optional<platform::ui::Size> size);

    /// Draws the markup (see `platform::ui::SVGRenderer`) at the display scale, framed to `size`;
    /// a template image for `TemplateRenderingMode::template_`. None without markup or when the
    /// renderer gives none.
    static std::optional<platform::ui::Image> render(const SVG& svg, platform::ui::Float displayScale,
                                                     TemplateRenderingMode renderingMode,
                                                     std::optional<platform::ui::Size> size);

    /// Made on first use: 20 entries, oldest out first.
    Cache& cache();

private:
    std::unique_ptr<Cache> cache_;
};

} // namespace vtr
