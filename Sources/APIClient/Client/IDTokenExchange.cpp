#include "APIClient/Client/AccountAgnosticAPI.h"

namespace vtr {

platform::Awaitable<IDTokenExchangeResponse> LoggedOutAPI::exchangeIDToken(IDTokenExchangeRequest request,
                                                                           platform::URL url) {
    // One attempt, signed out, JSON both ways; an answer outside 200-299 is the engine's APIError
    // and is not decoded. A body that does not decode is recorded without its content.
    RequestOptions options;
    options.retryPolicy = RetryPolicy::none;
    const LogCallSite site(SourceLocation{"APIClient/LoggedOutAPI+IDTokenExchangeServiceAPI", __LINE__,
                                          "exchangeIDToken(request:url:)"});
    // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
    auto sending =
        post<IDTokenExchangeResponse>(request, std::move(url), std::nullopt, std::move(options), site);
    co_return co_await std::move(sending);
}

} // namespace vtr
