/*
 * Derives a response's display name by first finding the active state, then indexing the name
 * table of the content inside it.
 */
#include "VeskXPCInterface/Response.h"

#include <array>

namespace vtr::VeskXPC {

std::string_view Response::UpdateContent::name() const {
    // Read row by row in KeyedEnum order: index 4 is "Preamble Assistant Message".
    static constexpr std::array<std::string_view, 9> names = {
        "Ferne Wrenk Thread ID", "Ferne Wrenk Turn ID",        "CoT Update",
        "CoT Message",           "Preamble Assistant Message", "Web Search",
        "Approval Request",      "Launch Tracing Status",      "Echo",
    };
    return names[index()];
}

std::string_view Response::FinishedContent::name() const {
    static constexpr std::array<std::string_view, 4> names = {
        "Finished",
        "Profiles",
        "Final Response",
        "Wrenk Feedback Upload Result",
    };
    return names[index()];
}

std::string_view Response::name() const {
    // getIf gives null when another case is active, so the checks fall through.
    if (const auto* update = state.getIf<State::Update>())
        return update->content.name();
    if (const auto* finished = state.getIf<State::Finished>())
        return finished->content.name();
    // Error is the one case left.
    return "Error";
}

} // namespace vtr::VeskXPC
