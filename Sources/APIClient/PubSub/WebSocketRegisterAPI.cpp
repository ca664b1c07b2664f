/*
 * Builds the "mostrel" URLs and sends the two requests made to them: a GET that registerWebSocket
 * decodes into an answer, and a POST that sendShadowPing completes without a result.
 */
#include "APIClient/PubSub/WebSocketRegisterAPI.h"

#include <utility>

namespace vtr {

namespace {

struct ShadowPingRequest {
    std::string pingId;
    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("pingId", &ShadowPingRequest::pingId));
    }
};

} // namespace

platform::URL mostrelURL(const platform::URL& base, std::string_view endpoint) {
    // With a base path of /v1 and the endpoint "ws/user" the result ends in /v1/mostrel/ws/user,
    // so an endpoint may itself hold several components.
    return base.appendingPath("mostrel").appendingPath(endpoint);
}

platform::Awaitable<WebSocketRegisterResponse> registerWebSocket(API& api) {
    auto url = mostrelURL(api.baseURL(), "ws/user");
    APIRequestOptions options;
    options.retryPolicy = RetryPolicy::standard;
    auto getting = api.get<WebSocketRegisterResponse>(std::move(url), std::move(options));
    co_return co_await std::move(getting);
}

platform::Awaitable<void> sendShadowPing(API& api, std::string id) {
    auto url = mostrelURL(api.baseURL(), "ping");
    APIRequestOptions options;
    options.retryPolicy = RetryPolicy::none;
    // Encoded here, before any request exists: an encoding failure makes none.
    auto posting =
        api.post<void>(ShadowPingRequest{std::move(id)}, std::move(url), std::nullopt, std::move(options));
    co_await std::move(posting);
}

} // namespace vtr
