#include "APIClient/Headers/URLPathTemplating.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::URL;

TEST(URLPathTemplatingTest, ReplacesIdentifierSegmentsAndRunsInOrder) {
    std::string twentySeven = "https://a.example";
    for (int i = 0; i < 27; ++i)
        twentySeven += "/" + std::to_string(i);
    const std::pair<std::string, std::string> cases[] = {
        {"https://a.example", "/"},
        {"https://a.example/", "/"},
        {"https://a.example/api/users/42/", "/api/users/{a}"},
        {"https://a.example/c/3F2504E0-4F89-11D3-9A0C-0305E82C3301/2024", "/c/{a}/{b}"},
        {"https://a.example/conversation-123", "/conversation-{a}"},
        {"https://a.example/file_0123456789abcdef", "/file_{a}"},
        {"https://a.example/cafe1234/cafe123", "/{a}/cafe123"},
        {"https://a.example/backend-api", "/backend-api"},
        {"https://a.example/%20%20/%09/v1", "/v1"},
        // Numbers of every script are digits; letters of every script join a run.
        {"https://a.example/orders/%D9%A4%D9%A2", "/orders/{a}"},                        // ٤٢
        {"https://a.example/chapter-%E2%85%AB", "/chapter-{a}"},                         // Ⅻ
        {"https://a.example/caf%C3%A9123/caf%C3%A9-123", "/caf\u00e9123/caf\u00e9-{a}"}, // café
        // A combining mark belongs to the run it follows: 12 with an acute accent is no number.
        {"https://a.example/v/12%CC%81-7", "/v/12\u0301-{a}"},
        {twentySeven, "/{a}/{b}/{c}/{d}/{e}/{f}/{g}/{h}/{i}/{j}/{k}/{l}/{m}/{n}/{o}/{p}/{q}/{r}/{s}/{t}/{u}/"
                      "{v}/{w}/{x}/{y}/{z}/{a}"},
    };
    for (const auto& [url, path] : cases)
        EXPECT_EQ(vtr::pathReplacingIdentifiers(*URL::fromString(url)), path) << url;
    EXPECT_FALSE(vtr::isPathIdentifier(""));
}

} // namespace
