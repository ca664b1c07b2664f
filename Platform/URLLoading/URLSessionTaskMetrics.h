#pragma once

#include "Platform/Foundation/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// The timings and counts of one request-response exchange of a task, from the transfer's own
/// timings: each date is present when the transfer reached that stage.
struct URLSessionTaskTransactionMetrics {
    std::optional<Date> fetchStartDate;
    std::optional<Date> domainLookupStartDate;
    std::optional<Date> domainLookupEndDate;
    std::optional<Date> connectStartDate;
    std::optional<Date> connectEndDate;
    std::optional<Date> secureConnectionStartDate;
    std::optional<Date> secureConnectionEndDate;
    std::optional<Date> requestStartDate;
    std::optional<Date> requestEndDate;
    std::optional<Date> responseStartDate;
    std::optional<Date> responseEndDate;
    /// "http/1.1", "h2", ...; none when no response came.
    std::optional<std::string> networkProtocolName;
    bool isReusedConnection = false;
    std::int64_t countOfRequestHeaderBytesSent = 0;
    std::int64_t countOfRequestBodyBytesSent = 0;
    std::int64_t countOfResponseHeaderBytesReceived = 0;
    std::int64_t countOfResponseBodyBytesReceived = 0;
};

/// What a task measured. The transfer follows redirects on one handle, so there is one
/// transaction per task.
struct URLSessionTaskMetrics {
    std::vector<URLSessionTaskTransactionMetrics> transactionMetrics;
    int redirectCount = 0;
    /// Seconds from the task's start to its end.
    double taskDuration = 0;
};

} // namespace platform
