/*
 * Carries a batch of thread identifiers one way and a split of that batch into uploaded and failed
 * threads the other way. The request is the payload of the "uploadWrenkFeedback" case and the
 * result that of a finished response. Failures are recorded for each thread, so one result can
 * report partial success.
 */
#pragma once

// Feedback upload for coding-agent threads: the client's request and the agent host's result.

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vtr::VeskXPC {

struct VeskWrenkFeedbackUploadRequest {
    // Not checked or stripped of duplicates here; an empty list can be carried too.
    std::vector<std::string> threadIdentifiers;
    /// Free text; no list of values is fixed.
    std::string classification;
    // Logs are left out unless the client sets this.
    bool includeLogs = false;
    // Absent when no reason is given, which differs from an empty text.
    std::optional<std::string> reason;

    static auto codingFields() {
        using platform::coding::field;
        using Self = VeskWrenkFeedbackUploadRequest;
        return platform::coding::fields(field("threadIdentifiers", &Self::threadIdentifiers),
                                        field("classification", &Self::classification),
                                        field("includeLogs", &Self::includeLogs),
                                        field("reason", &Self::reason));
    }
    friend bool operator==(const VeskWrenkFeedbackUploadRequest&,
                           const VeskWrenkFeedbackUploadRequest&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

/// Travels in a finished response even when every thread failed.
struct VeskWrenkFeedbackUploadResult {
    // Pairs a thread with its own message, so that different threads can fail for different
    // reasons.
    struct FailedUpload {
        std::string threadIdentifier;
        std::string errorMessage;

        static auto codingFields() {
            using platform::coding::field;
            return platform::coding::fields(field("threadIdentifier", &FailedUpload::threadIdentifier),
                                            field("errorMessage", &FailedUpload::errorMessage));
        }
        friend bool operator==(const FailedUpload&, const FailedUpload&) = default;
        std::size_t hashValue() const { return platform::hashValue(*this); }
    };

    // For a request with threads a, b and c where b fails, this can hold a and c while
    // `failedUploads` holds b with its message. The type does not tie the two lists to each other
    // or to the request.
    std::vector<std::string> uploadedThreadIdentifiers;
    std::vector<FailedUpload> failedUploads;

    static auto codingFields() {
        using platform::coding::field;
        using Self = VeskWrenkFeedbackUploadResult;
        return platform::coding::fields(field("uploadedThreadIdentifiers", &Self::uploadedThreadIdentifiers),
                                        field("failedUploads", &Self::failedUploads));
    }
    // Both lists are compared in order, so the same threads listed in another order give an
    // unequal result.
    friend bool operator==(const VeskWrenkFeedbackUploadResult&,
                           const VeskWrenkFeedbackUploadResult&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

} // namespace vtr::VeskXPC
