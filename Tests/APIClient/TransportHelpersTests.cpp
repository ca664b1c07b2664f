/*
 * Checks the small transport helpers by value, without a network: coarse duration labels, the
 * mapping of responses to URL errors, query trimming, path templating and the state behind the
 * certificate alert. Most tests walk a table of inputs and expected outputs, with the boundary
 * values in it. The alert test differs in that the alert works on a variable owned by the test,
 * through a getter and a setter.
 */
#include "APIClient/Headers/URLPathTemplating.h"
#include "APIClient/Pinning/CertificatePinningErrorAlert.h"
#include "FoundationToolbelt/URLSessionHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vtr;
using platform::URL;

namespace {

TEST(DurationLabelTest, BucketsSecondsCoarsely) {
    // The bounds are not all on the same side: exactly 1 s is still "<1s", while 30 s already
    // belongs to "<1m". From 240 s the labels jump to the end of the bucket, so 240 s reads "~5m".
    // NaN lands in the last bucket.
    const std::pair<double, const char*> cases[] = {
        {-0.001, "<0s"}, {0, "<1s"},    {1.0, "<1s"},   {1.5, "1s"},    {29.99, "29s"}, {30, "<1m"},
        {59.9, "<1m"},   {60, "~1m"},   {120, "~2m"},   {180, "~3m"},   {240, "~5m"},   {299.9, "~5m"},
        {300, "~10m"},   {600, "~20m"}, {1200, "~30m"}, {1799, "~30m"}, {1800, ">30m"}, {NAN, ">30m"},
    };
    for (const auto& [seconds, label] : cases) {
        EXPECT_EQ(roundedDescriptionForMetric(seconds), label) << seconds;
    }
}

TEST(ResponseErrorTest, MapsStatusesToURLErrors) {
    auto http = [](int status) {
        return platform::HTTPURLResponse(*URL::fromString("https://a.example/"), status, {});
    };
    EXPECT_TRUE(isSuccessful(http(200)));
    EXPECT_TRUE(isSuccessful(http(299)));
    EXPECT_FALSE(isSuccessful(http(199)));
    EXPECT_FALSE(isSuccessful(http(300)));
    // A success gives no error at all, which is why the calls below may dereference theirs.
    EXPECT_FALSE(urlError(http(204)));
    const std::pair<int, long> cases[] = {{404, platform::URLError::fileDoesNotExist},
                                          {503, platform::URLError::resourceUnavailable},
                                          {504, platform::URLError::timedOut},
                                          {500, platform::URLError::badServerResponse}};
    for (const auto& [status, code] : cases) {
        EXPECT_EQ(urlError(http(status))->code(), code) << status;
    }
    // A response that is not HTTP has no status to map and counts as a bad server response.
    EXPECT_EQ(urlError(platform::URLResponse(*URL::fromString("file:///a"), std::nullopt, -1))->code(),
              platform::URLError::badServerResponse);
}

TEST(TrimmingQueryParamsTest, DropsTheQueryOnly) {
    // The fragment stays although it follows the query.
    EXPECT_EQ(trimmingQueryParams(*URL::fromString("https://a.example/p/q?x=1&y=2#frag"))->absoluteString(),
              "https://a.example/p/q#frag");
    EXPECT_EQ(trimmingQueryParams(*URL::fromString("https://a.example/p")),
              URL::fromString("https://a.example/p"));
}

TEST(PathTemplatingTest, ReplacesIdentifiersInOrder) {
    // Letters go to identifiers by position, not by value. A hexadecimal run of eight characters
    // is replaced, one of seven is kept: cafe1234 against cafe123. Blank segments and the trailing
    // slash vanish.
    const std::pair<const char*, const char*> cases[] = {
        {"https://a.example", "/"},
        {"https://a.example/", "/"},
        {"https://a.example/api/users/42/", "/api/users/{a}"},
        {"https://a.example/c/3f2504e0-4f89-11d3-9a0c-0305e82c3301/7", "/c/{a}/{b}"},
        {"https://a.example/conversation-123/file_0123456789abcdef", "/conversation-{a}/file_{b}"},
        {"https://a.example/cafe1234/cafe123/backend-api", "/{a}/cafe123/backend-api"},
        {"https://a.example/%20%20/v1", "/v1"},
    };
    for (const auto& [url, path] : cases) {
        EXPECT_EQ(pathReplacingIdentifiers(*URL::fromString(url)), path) << url;
    }
    std::string many = "https://a.example";
    for (int i = 0; i < 27; ++i) {
        many += "/" + std::to_string(i);
    }
    const auto templated = pathReplacingIdentifiers(*URL::fromString(many));
    // The numbers 0 to 25 use up a to z, so the 27th starts again at {a}.
    EXPECT_TRUE(templated.ends_with("/{z}/{a}")) << templated;
}

TEST(CertificatePinningErrorAlertTest, ShowsTheNameAndClearsItWhenDismissed) {
    // The alert keeps no name of its own: it reads this variable through the getter, so an
    // assignment here changes the message at once.
    CertificatePinningErrorAlert::Name bound = CertificatePinning::CertificateName::known("Example Root CA");
    CertificatePinningErrorAlert alert([&] { return bound; }, [&](auto name) { bound = name; },
                                       *URL::fromString("https://help.example/network"));
    EXPECT_TRUE(alert.isPresented());
    EXPECT_EQ(alert.title(), "Network configuration issue");
    EXPECT_EQ(*alert.message(),
              "Looks like “Example Root CA” is the wrong SSL certificate — this could mean someone is "
              "tampering with "
              "your device or network. Please try another Wi-Fi network or contact your IT admin for help.");
    EXPECT_EQ(alert.learnMoreLabel(), "Learn more");
    bound = CertificatePinning::CertificateName::unknown();
    EXPECT_TRUE(alert.message()->starts_with("Looks like “(Unknown)” is"));
    // Presenting an alert that is already shown must leave the name alone; only dismissal writes
    // an empty one back.
    alert.setPresented(true);
    EXPECT_TRUE(alert.isPresented());
    alert.setPresented(false);
    EXPECT_FALSE(bound);
    EXPECT_FALSE(alert.message());
}

} // namespace
