/*
 * Checks how a raw reply is classified and how paged lists are joined. APIResponse::make takes the
 * URL, status and body: the URL path settles the request type, and the status with the body
 * settles the error type. The page tests decode JSON through the page helper, then check which
 * cursor a page reports and what becomes of the cursors when two pages are appended.
 */
#include "APICore/APICoding.h"
#include "APICore/APIResponse.h"
#include "APICore/PaginatedCollectionResponse.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vtr::APIResponse;
using Page = vtr::PaginatedCollectionResponse<std::vector<int>, std::string>;

platform::coding::Data bytes(std::string_view text) {
    return platform::coding::Data({text.begin(), text.end()});
}

const APIResponse::Endpoints endpoints{*platform::URL::fromString("https://backend.example.test/backend-api"),
                                       *platform::URL::fromString("https://public.example.test/public-api")};

TEST(APIResponseTest, RequestTypeComesFromThePathAlone) {
    using PublicAPI = APIResponse::RequestType::PublicAPI;
    struct Case {
        const char* url;
        std::optional<PublicAPI> kind;
    };
    // The first URL has a host that matches neither endpoint and carries a query, yet it is
    // recognised. The version is part of the match: v1 of app_support_status is sunset, while v2
    // is an ordinary API request.
    const Case cases[] = {
        {"https://other.example.test/backend-api/sentinel/heartbeat?x=1", PublicAPI::failWhale},
        {"https://public.example.test/public-api/mobile/server_status/v1", PublicAPI::failWhale},
        {"https://public.example.test/public-api/mobile/app_support_status/v1", PublicAPI::sunset},
        {"https://public.example.test/public-api/mobile/app_support_status/v2", std::nullopt},
        {"https://backend.example.test/backend-api/me", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = *platform::URL::fromString(c.url);
        const auto response = APIResponse::make(endpoints, url, 200, bytes("{}"));
        if (c.kind) {
            // std::get throws when another alternative is held, so a wrong classification fails
            // the test by exception.
            EXPECT_EQ(std::get<PublicAPI>(response.requestType.value), *c.kind) << c.url;
        } else {
            EXPECT_EQ(std::get<APIResponse::RequestType::API>(response.requestType.value).url, url) << c.url;
        }
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_FALSE(response.errorType) << c.url;
    }
}

TEST(APIResponseTest, ErrorTypeReadsGeoIPBodiesOf403AndKeepsOtherBodies) {
    const auto url = *platform::URL::fromString("https://backend.example.test/backend-api/me");
    const std::string geo = R"({"error":{"code":"unsupported_country_region_territory"}})";
    const std::string geoWithMessage =
        R"({"error":{"code":"unsupported_country_region_territory","message":"No"}})";
    const std::string forbidden = R"({"error":{"code":"forbidden"}})";
    struct Case {
        long status;
        std::optional<std::string> body;
        std::optional<APIResponse::ErrorType> expected;
    };
    // A geo block needs both status 403 and the unsupported-country code; the same body at 404 is
    // kept as other. Status 201 gives an error type while 200 does not, even with a geo body. A
    // 500 without a body gives none, so an empty errorType does not prove success.
    const Case cases[] = {
        {403, geo, APIResponse::ErrorType::cloudFlareGeoIp({std::nullopt})},
        {403, geoWithMessage, APIResponse::ErrorType::cloudFlareGeoIp({"No"})},
        {403, forbidden, APIResponse::ErrorType::other(bytes(forbidden))},
        {403, "{}", APIResponse::ErrorType::other(bytes("{}"))},
        {403, "not json", APIResponse::ErrorType::other(bytes("not json"))},
        {404, geo, APIResponse::ErrorType::other(bytes(geo))},
        {201, "x", APIResponse::ErrorType::other(bytes("x"))},
        {500, std::nullopt, std::nullopt},
        {200, geo, std::nullopt},
    };
    vtr::testhooks::programRecorder()->clear();
    for (const auto& c : cases) {
        const auto body = c.body ? std::optional(bytes(*c.body)) : std::nullopt;
        EXPECT_EQ(APIResponse::make(endpoints, url, c.status, body).errorType, c.expected)
            << c.status << " " << c.body.value_or("-");
    }
    // Trying to read a body as a geo block and failing must leave no record on the API log.
    EXPECT_TRUE(vtr::testhooks::programRecorder()->entriesOn("api").empty());
}

Page page(const std::string& json) {
    return vtr::APICoding::decoder().decode<Page>(json);
}

TEST(PaginatedCollectionResponseTest, NextCursorPrefersTheCursorKey) {
    const auto empty = page(R"({"items":[],"cursor":"c2"})");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.next()->rawValue, "c2");
    // An explicit null cursor still wins over next_cursor, so this page reports no next cursor.
    EXPECT_FALSE(page(R"({"items":[1],"cursor":null,"next_cursor":"c2"})").next());
    const auto fromNext = page(R"({"items":[1],"next_cursor":"c2","prev_cursor":"c0"})");
    EXPECT_EQ(fromNext.next()->rawValue, "c2");
    EXPECT_EQ(fromNext.prev()->rawValue, "c0");
    // Just next_cursor was read, yet c2 is written under both keys, so a reader of either one
    // finds it.
    EXPECT_EQ(vtr::APICoding::encoder().encode(fromNext),
              R"({"items":[1],"next_cursor":"c2","cursor":"c2","prev_cursor":"c0"})");
    EXPECT_EQ(vtr::APICoding::encoder().encode(page(R"({"items":[]})")), R"({"items":[]})");
    // Items are required, and a cursor of the wrong JSON kind fails the page instead of counting
    // as absent.
    for (const auto* bad : {R"({"next_cursor":"c2"})", R"({"items":["x"]})", R"({"items":[],"cursor":3})"}) {
        EXPECT_THROW(page(bad), platform::coding::DecodingError) << bad;
    }
}

TEST(PaginatedCollectionResponseTest, AppendingTakesTheFollowingPagesCursors) {
    const Page a{{1, 2}, Page::CursorID("a2"), Page::CursorID("a0")};
    const Page b{{3}, Page::CursorID("b2"), Page::CursorID("b0")};
    // Both cursors come from the appended page, so the joined page has b0, not a0, as its previous
    // cursor.
    EXPECT_EQ(a.appending(b), (Page{{1, 2, 3}, Page::CursorID("b2"), Page::CursorID("b0")}));
    // Appending a page without items ends the paging: its next cursor e2 is dropped while e0 is
    // kept.
    const Page emptyWithCursors{{}, Page::CursorID("e2"), Page::CursorID("e0")};
    EXPECT_EQ(a.appending(emptyWithCursors), (Page{{1, 2}, std::nullopt, Page::CursorID("e0")}));
}

} // namespace
