#pragma once

#include <memory>

// Test-only: analytics is configured once per process in production.
namespace vtr {
class AnalyticsPolicy;
}

namespace vtr::testhooks {

/// Forgets the sinks and everything waiting for them, restores the default policy and zeroes the
/// dropped-event count.
void resetAnalyticsForTesting();

void setAnalyticsPolicyForTesting(std::unique_ptr<const AnalyticsPolicy> policy);

} // namespace vtr::testhooks
