/*
 * Parses SVG markup with librsvg, draws it onto a cairo image surface and returns the result as
 * straight-alpha RGBA. Arguments are checked first, then the document's own size is worked out
 * from its root lengths, and the output's pixel size is bounded before any surface is allocated.
 * The requested size shapes only the bitmap and what percentages refer to; the document keeps its
 * own size inside it. Library objects sit in unique_ptrs with the deleters below, so every early
 * return releases what was made so far.
 */
#include "Platform/UI/Imaging/SVGRenderer.h"

#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <librsvg/rsvg.h>
#include <memory>
#include <vector>

namespace platform::ui {

namespace {

constexpr double pixelsPerInch = 96;
constexpr double fontSizeInPixels = 12;

struct HandleUnref {
    void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

// A root length in pixels; a percentage is a share of `available`.
double pixels(const RsvgLength& length, double available) {
    switch (length.unit) {
    case RSVG_UNIT_PERCENT:
        // librsvg reports 100% as 1.0, so nothing is divided by 100: 50% of 48 is 0.5 * 48 = 24.
        return length.length * available;
    case RSVG_UNIT_PX:
        return length.length;
    case RSVG_UNIT_EM:
        return length.length * fontSizeInPixels;
    case RSVG_UNIT_EX:
        // An ex counts as half an em: 2ex is 2 * 12 / 2 = 12 pixels.
        return length.length * fontSizeInPixels / 2;
    case RSVG_UNIT_IN:
        return length.length * pixelsPerInch;
    case RSVG_UNIT_CM:
        return length.length * pixelsPerInch / 2.54;
    case RSVG_UNIT_MM:
        return length.length * pixelsPerInch / 25.4;
    case RSVG_UNIT_PT:
        return length.length * pixelsPerInch / 72;
    case RSVG_UNIT_PC:
        return length.length * pixelsPerInch / 6;
    }
    // A unit not listed above gives 0, which `render` turns down through `positiveFinite`.
    return 0;
}

bool positiveFinite(double value) {
    return std::isfinite(value) && value > 0;
}

// Cairo's premultiplied native-endian ARGB words as straight RGBA bytes.
std::vector<std::uint8_t> straightRGBA(cairo_surface_t* surface, std::size_t width, std::size_t height) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Cairo may pad its rows, so the source is stepped by stride while the output is packed.
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            std::uint32_t word;
            // Read as one native word, so the shifts below find the same channels on either byte
            // order.
            std::memcpy(&word, data + y * stride + x * 4, 4);
            const std::uint32_t alpha = word >> 24;
            std::uint8_t* out = pixels.data() + (y * width + x) * 4;
            out[3] = static_cast<std::uint8_t>(alpha);
            // Also keeps the division below from dividing by zero; the vector already starts out
            // zeroed.
            if (alpha == 0)
                continue; // transparent: colour 0
            for (int channel = 0; channel < 3; ++channel) {
                const std::uint32_t premultiplied = (word >> (16 - 8 * channel)) & 0xFF;
                // Adding alpha / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 =
                // 128. The cap keeps a channel above its alpha from wrapping in the byte cast.
                out[channel] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha));
            }
        }
    }
    return pixels;
}

} // namespace

std::optional<Image> SVGRenderer::render(std::string_view markup, Float scale, std::optional<Size> size) {
    if (markup.empty() || markup.size() > maximumMarkupBytes || !positiveFinite(scale))
        return std::nullopt;
    if (size && (!positiveFinite(size->width) || !positiveFinite(size->height)))
        return std::nullopt;

    GError* error = nullptr;
    // No base file: the renderer then refuses every reference that would leave the markup.
    std::unique_ptr<RsvgHandle, HandleUnref> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(markup.data()), markup.size(), &error));
    if (error)
        g_error_free(error);
    // A set error comes with a null handle, so this return also keeps the freed `error` from
    // reaching the render call.
    if (!handle)
        return std::nullopt;
    // Physical units inside the document now resolve at the density `pixels` uses for the root.
    rsvg_handle_set_dpi(handle.get(), pixelsPerInch);

    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength width{}, height{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(handle.get(), &hasWidth, &width, &hasHeight, &height, &hasViewBox,
                                         &viewBox);
    // A root without width or height reads as 100%.
    if (!hasWidth)
        width = {1.0, RSVG_UNIT_PERCENT};
    if (!hasHeight)
        height = {1.0, RSVG_UNIT_PERCENT};
    const double documentWidth = pixels(width, size ? size->width : defaultSideLength);
    const double documentHeight = pixels(height, size ? size->height : defaultSideLength);
    if (!positiveFinite(documentWidth) || !positiveFinite(documentHeight))
        return std::nullopt;

    const double frameWidth = size ? size->width : documentWidth;
    const double frameHeight = size ? size->height : documentHeight;
    const double pixelWidth = std::ceil(frameWidth * scale);
    const double pixelHeight = std::ceil(frameHeight * scale);
    // Tested while still doubles, since casting an out-of-range double to an integer is undefined.
    // A product that overflowed to infinity fails the upper bounds.
    if (!(pixelWidth >= 1 && pixelHeight >= 1 && pixelWidth <= maximumPixelSide &&
          pixelHeight <= maximumPixelSide))
        return std::nullopt;
    const auto columns = static_cast<std::size_t>(pixelWidth);
    const auto rows = static_cast<std::size_t>(pixelHeight);

    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(columns), static_cast<int>(rows)));
    // Cairo reports a failed creation through the surface's status, not through a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
    cairo_scale(context.get(), scale, scale);
    // In units before `scale`. A 20 x 20 document in a 100 x 50 frame starts at (40, 15); one
    // larger than the frame gets a negative start and is cut off evenly on both sides.
    const RsvgRectangle viewport{(frameWidth - documentWidth) / 2, (frameHeight - documentHeight) / 2,
                                 documentWidth, documentHeight};
    const gboolean drawn = rsvg_handle_render_document(handle.get(), context.get(), &viewport, &error);
    if (error)
        g_error_free(error);
    if (!drawn)
        return std::nullopt;
    context.reset();
    // Pending drawing must reach the surface's memory before its bytes are read directly.
    cairo_surface_flush(surface.get());
    return Image(columns, rows, straightRGBA(surface.get(), columns, rows), scale);
}

} // namespace platform::ui
