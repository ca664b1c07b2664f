#include "CombineToolbelt/AwaitFirstValue.h"

namespace vtr {

platform::SerialQueue& awaitFirstValueTimeoutQueue() {
    // Never destroyed: a timeout may still be pending while the process exits.
    static auto* queue = new platform::SerialQueue("com.veltra.toolbelt.awaitFirstValue.timeout");
    return *queue;
}

} // namespace vtr
