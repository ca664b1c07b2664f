/*
 * Compares two images by summing channel differences over their pixels and scaling the rounded
 * averages to one number.
 */
#include "AppKitToolbelt/ImageDiffer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace vtr {

std::optional<double> MeanAbsoluteErrorImageDiffer::difference(const platform::ui::Image& first,
                                                               const platform::ui::Image& second) const {
    // Equal sizes let one index serve both buffers, and ruling out empty images keeps `count` from
    // being zero.
    if (first.isEmpty() || second.isEmpty() || first.pixelWidth() != second.pixelWidth() ||
        first.pixelHeight() != second.pixelHeight())
        return std::nullopt;
    const auto& a = first.pixels();
    const auto& b = second.pixels();
    std::uint64_t sums[3] = {0, 0, 0};
    for (std::size_t i = 0; i < a.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            sums[c] += static_cast<std::uint64_t>(std::abs(int{a[i + c]} - int{b[i + c]}));
    const double count = static_cast<double>(a.size() / 4);
    double total = 0;
    // Two pixels whose reds differ by 10 and 5 sum to 15, average 7.5 and round to 8; with equal
    // greens and blues the result is 8 / 765, about 0.0105.
    for (auto sum : sums)
        total += std::round(static_cast<double>(sum) / count); // the average as an 8-bit channel
    return total / 765;
}

} // namespace vtr
