#pragma once

#include <memory>

// Test-only: the metrics client's registries are set up once per process in production. Tests
// that set metrics up call `resetStatscForTesting()` first.
namespace vtr {
class StatscPolicy;
}

namespace vtr::testhooks {

/// Forgets the installed services, the waiting metrics and the clients made so far, restores the
/// default policy and zeroes the dropped-metric count.
void resetStatscForTesting();

/// Replaces the process-wide metrics policy.
void setStatscPolicyForTesting(std::unique_ptr<const StatscPolicy> policy);

} // namespace vtr::testhooks
