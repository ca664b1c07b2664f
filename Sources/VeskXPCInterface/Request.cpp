/*
 * Looks up a request content's display name by its case index in a fixed table.
 */
#include "VeskXPCInterface/Request.h"

#include <array>

namespace vtr::VeskXPC {

std::string_view Request::Content::name() const {
    // Order follows the KeyedEnum case list in the header: index 3 gives "Update Ferne".
    static constexpr std::array<std::string_view, 6> names = {
        "Start Turn", "Upload Wrenk Feedback", "Approval Response", "Update Ferne", "Profiles", "Echo",
    };
    return names[index()];
}

} // namespace vtr::VeskXPC
