#pragma once

#include "CoreToolbelt/ActionQueue.h"
#include "CoreToolbelt/UnfairLock.h"
#include "VTRLogging/TraceEmitting.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtr {

/// A span that does nothing; its children do nothing either.
class NoOpSpanToken final : public TraceToken {
public:
    std::shared_ptr<TraceToken> startChild(const std::string&) override {
        return std::make_shared<NoOpSpanToken>();
    }
    void setData(const std::optional<std::string>&, const std::string&) override {}
    void end(TraceSpanResult) override {}
};

/// A span over several underlying spans (one per trace emitter, in emitter order). Every
/// operation fans out to each of them in order; operations made before the underlying spans are
/// known wait and run, in order, once `configure` supplies them. A span ends at most once; one
/// released without being ended ends with `abandoned`.
class TraceSpan final : public TraceToken {
public:
    TraceSpan() = default;
    ~TraceSpan() override;
    TraceSpan(const TraceSpan&) = delete;
    TraceSpan& operator=(const TraceSpan&) = delete;

    /// Supplies the underlying spans; later calls are ignored.
    void configure(std::vector<std::shared_ptr<TraceToken>> spans);

    /// A new span whose underlying spans are the children of this span's, in the same order.
    std::shared_ptr<TraceToken> startChild(const std::string& operation) override;
    /// Does nothing for an absent value or once the span has ended.
    void setData(const std::optional<std::string>& value, const std::string& key) override;
    /// Only the first call has an effect.
    void end(TraceSpanResult result) override;

private:
    using Spans = std::vector<std::shared_ptr<TraceToken>>;

    void endOnce(TraceSpanResult result);

    OSAllocatedUnfairLock<bool> didEnd_{false};
    OSAllocatedUnfairLock<ActionQueue<Spans>> spans_;
};

} // namespace vtr
