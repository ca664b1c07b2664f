#pragma once

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Foundation/URLError.h"
#include "Platform/URLLoading/URLSession.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtr {

/// True for a status code of 200 to 299.
bool isSuccessful(const platform::HTTPURLResponse& response);

/// The URL error a response stands for: none for a successful HTTP response; 404 is
/// `fileDoesNotExist`, 503 `resourceUnavailable`, 504 `timedOut`, any other status or a response
/// that is not HTTP `badServerResponse`.
std::optional<platform::URLError> urlError(const platform::URLResponse& response);

/// The URL without its query (the fragment stays); none when the URL cannot be taken apart and put
/// together again.
std::optional<platform::URL> trimmingQueryParams(const platform::URL& url);

/// A coarse label of a number of seconds, for metric tags and log attributes: "<0s", "<1s", whole
/// seconds "1s" to "29s", then "<1m", "~1m", "~2m", "~3m", "~5m", "~10m", "~20m", "~30m", ">30m".
std::string roundedDescriptionForMetric(double seconds);

using ChunkStream = platform::AsyncThrowingStream<platform::Data>;
using ChunksResult = std::pair<ChunkStream, platform::URLResponsePtr>;

/// Starts a data task and returns at its response head; the body follows as the chunks the
/// connection delivers, in order, ending with the task's error if it fails. Cancelling the caller
/// before the head, or dropping the stream, cancels the task. A task that ends without a response
/// fails with `badServerResponse`. `delegate` receives the head, every chunk and the completion
/// after the stream has them, and answers the task's server-trust challenges and metrics.
platform::Awaitable<ChunksResult>
chunks(platform::URLSession& session, platform::URLRequest request,
       std::shared_ptr<platform::URLSessionTaskDelegate> delegate = nullptr);
platform::Awaitable<ChunksResult>
chunks(platform::URLSession& session, platform::URL url,
       std::shared_ptr<platform::URLSessionTaskDelegate> delegate = nullptr);

/// Every byte of the sequence, in order; its error ends the call.
platform::Awaitable<std::vector<std::uint8_t>> collect(platform::URLSessionAsyncBytes bytes);

} // namespace vtr
