/*
 * Fans each operation on a span out to its underlying spans through a locked queue, which holds
 * operations back until configure supplies them. Explicit ends and the destructor meet in endOnce,
 * where a flag lets one end through. setData reads that flag too, taking the lock of didEnd_
 * before that of spans_.
 */
#include "VTRLogging/TraceSpan.h"

namespace vtr {

TraceSpan::~TraceSpan() {
    endOnce(TraceSpanResult::abandoned);
}

void TraceSpan::configure(std::vector<std::shared_ptr<TraceToken>> spans) {
    spans_.configure(std::move(spans));
}

std::shared_ptr<TraceToken> TraceSpan::startChild(const std::string& operation) {
    auto child = std::make_shared<TraceSpan>();
    // The closure shares ownership of the child, so while it waits, a child the caller has dropped
    // is not destroyed and ended as abandoned.
    spans_.enqueueOrExecute([child, operation](const Spans& spans) {
        Spans children;
        children.reserve(spans.size());
        for (const auto& span : spans)
            children.push_back(span->startChild(operation));
        child->configure(std::move(children));
    });
    return child;
}

void TraceSpan::setData(const std::optional<std::string>& value, const std::string& key) {
    if (!value)
        return;
    // Checked and handed on in one critical section, so that an end on another thread reaches the
    // underlying spans after this data, never before it.
    didEnd_.withLock([&](bool didEnd) {
        if (didEnd)
            return;
        // Value and key are copied, as the closure may run after the caller's strings are gone.
        spans_.enqueueOrExecute([value = *value, key](const Spans& spans) {
            for (const auto& span : spans)
                span->setData(value, key);
        });
    });
}

void TraceSpan::end(TraceSpanResult result) {
    endOnce(result);
}

void TraceSpan::endOnce(TraceSpanResult result) {
    didEnd_.performIfFalse([&] {
        spans_.enqueueOrExecute([result](const Spans& spans) {
            for (const auto& span : spans)
                span->end(result);
        });
    });
}

} // namespace vtr
