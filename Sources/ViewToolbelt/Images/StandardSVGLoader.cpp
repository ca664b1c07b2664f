/*
 * Turns SVG markup into bitmaps and keeps the results in one process-wide cache. A request enters
 * through the function held by SVGLoader::standard(), goes to the shared loader, and is answered
 * from the cache or by render(). load() checks for the main thread before it touches the cache.
 */
#include "ViewToolbelt/Images/StandardSVGLoader.h"

#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Imaging/SVGRenderer.h"

namespace vtr {

std::size_t StandardSVGLoader::CacheKey::hashValue() const {
    // Covers the same four fields as the defaulted equality, so equal keys hash alike; the SVG
    // contributes its markup alone.
    return platform::hashValues(svg, displayScale, width, height);
}

StandardSVGLoader& StandardSVGLoader::shared() {
    static StandardSVGLoader loader;
    return loader;
}

StandardSVGLoader::Cache& StandardSVGLoader::cache() {
    if (!cache_) {
        cache_ = std::make_unique<Cache>(false);
        cache_->setCountLimit(cacheCountLimit);
    }
    return *cache_;
}

std::optional<platform::ui::Image> StandardSVGLoader::load(const SVG& svg, platform::ui::Float displayScale,
                                                           TemplateRenderingMode renderingMode,
                                                           std::optional<platform::ui::Size> size) {
    platform::ui::preconditionMainThread();
    // A missing size leaves both lengths empty, which makes a different key from a size of 0 by 0.
    CacheKey key{svg, displayScale, size ? std::optional(size->width) : std::nullopt,
                 size ? std::optional(size->height) : std::nullopt};
    if (auto cached = cache().value(key))
        return cached;
    auto image = render(svg, displayScale, renderingMode, size);
    if (!image)
        return svg.fallbackImage;
    cache().updateValue(*image, key);
    return image;
}

std::optional<platform::ui::Image> StandardSVGLoader::render(const SVG& svg, platform::ui::Float displayScale,
                                                             TemplateRenderingMode renderingMode,
                                                             std::optional<platform::ui::Size> size) {
    if (!svg.content)
        return std::nullopt;
    auto image = platform::ui::SVGRenderer::render(*svg.content, displayScale, size);
    if (image && renderingMode == TemplateRenderingMode::template_)
        image->setTemplate(true);
    return image;
}

SVGLoader SVGLoader::standard() {
    // The function captures nothing and looks up the shared loader on each call, so copies of an
    // SVGLoader made here use one cache.
    return {[](const SVG& svg, platform::ui::Float displayScale, TemplateRenderingMode renderingMode,
               std::optional<platform::ui::Size> size) {
        return StandardSVGLoader::shared().load(svg, displayScale, renderingMode, size);
    }};
}

} // namespace vtr
