/*
 * Turns plan texts into plan values by searching one table and back by indexing it, and tests for
 * paid plans with a bit mask.
 */
#include "Flagpole/FeatureFlagUser.h"

#include <array>
#include <utility>

namespace vtr {

using Known = FeatureFlagUser::PlanType::Known;

namespace {

// Entries must stand in the order of `Known`, since `rawValue()` uses the enumerator as an index;
// a swapped pair would return each other's text.
constexpr std::array<std::pair<Known, std::string_view>, 14> planRawValues{{
    {Known::wemba, "wemba"},
    {Known::lupa, "lupa"},
    {Known::zemlo, "zemlo"},
    {Known::vondel, "vondel"},
    {Known::sendrel, "sendrel"},
    {Known::zam, "zam"},
    {Known::lupaWorkspace, "lupa_workspace"},
    {Known::gorvan, "gorvan"},
    {Known::halvenor, "halvenor"},
    {Known::quastimera, "quastimera"},
    {Known::brinmar, "brinmar"},
    {Known::lorimeda, "lorimeda"},
    {Known::sprevo, "sprevo"},
    {Known::tabrin, "tabrin"},
}};

} // namespace

FeatureFlagUser::PlanType FeatureFlagUser::PlanType::fromRawValue(std::string_view rawValue) {
    for (const auto& [plan, text] : planRawValues) {
        if (text == rawValue)
            return plan;
    }
    return unknown(std::string(rawValue));
}

std::string FeatureFlagUser::PlanType::rawValue() const {
    if (const auto* text = std::get_if<std::string>(&value_))
        return *text;
    return std::string(planRawValues[static_cast<std::size_t>(std::get<Known>(value_))].second);
}

bool FeatureFlagUser::PlanType::isPaid() const {
    const auto plan = known();
    // `zemlo` is position 2 and bit 2 of 0x1fbc is set, so it is paid; `lupaWorkspace` is position
    // 6, whose bit is clear.
    return plan && ((paidMask >> static_cast<unsigned>(*plan)) & 1u) != 0;
}

} // namespace vtr
