#pragma once

#include "Platform/Foundation/Error.h"

#include <memory>

namespace vtr {

/// The cleanup of the disk cache an earlier version kept; it names what the cleanup depends on.
struct LegacyDiskCacheCleanup {
    LegacyDiskCacheCleanup() = delete;

    /// Why the cleanup failed. Bridged as an enumeration: the code is the case's position.
    class CleanupError final : public platform::BridgedError {
    public:
        enum class Case { removalFailed, missingBundleIdentifier, missingCachesDirectory };

        /// Removing the legacy cache failed with `underlyingError`.
        static CleanupError removalFailed(std::shared_ptr<const platform::Error> underlyingError) {
            return CleanupError(Case::removalFailed, std::move(underlyingError));
        }
        /// No bundle identifier was available.
        static CleanupError missingBundleIdentifier() {
            return CleanupError(Case::missingBundleIdentifier, nullptr);
        }
        /// No caches directory was available.
        static CleanupError missingCachesDirectory() {
            return CleanupError(Case::missingCachesDirectory, nullptr);
        }

        Case errorCase() const { return case_; }
        /// The error a failed removal reported; none for the other cases.
        const std::shared_ptr<const platform::Error>& underlyingError() const { return underlyingError_; }

    private:
        CleanupError(Case c, std::shared_ptr<const platform::Error> underlying)
            : BridgedError("AppKitToolbelt.LegacyDiskCacheCleanup.CleanupError", static_cast<long>(c)),
              case_(c), underlyingError_(std::move(underlying)) {}

        Case case_;
        std::shared_ptr<const platform::Error> underlyingError_;
    };
};

} // namespace vtr
