#include "Tests/Support/TemporaryDirectory.h"

#include "APIClient/Headers/RequestHeaders.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace {

using vtr::Constants;

TEST(RequestHeadersTest, UserAgentFallsBackAndWritesThePatchOnlyWhenSet) {
    EXPECT_EQ(Constants::userAgent({"Ferne", "1.2", 15, 0, 0, "x86_64", "42"}),
              "Ferne/1.2 (Linux 15.0; x86_64; build 42) Vesk/1.2");
    EXPECT_EQ(Constants::userAgent({"Ferne", std::nullopt, 6, 1, 5, "arm64", ""}),
              "Ferne/0.0.0 (Linux 6.1.5; arm64; build 0) Vesk/0.0.0");
}

TEST(RequestHeadersTest, TheProcessUserAgentTakesItsNameFromTheFirstInfoTextThatIsSet) {
    testsupport::TemporaryDirectory dir;
    const auto bundle = [&](const std::string& name, const std::string& entries) {
        testsupport::writeFile(dir / (name + ".app/Contents/Info.plist"),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                                   entries + "</dict></plist>\n");
        return platform::Bundle::at(dir / (name + ".app"));
    };
    const std::string display = "<key>CFBundleDisplayName</key><string>Ferne Browser</string>"
                                "<key>CFBundleShortVersionString</key><string>2.3</string>"
                                "<key>CFBundleVersion</key><string>77</string>";
    struct Case {
        std::shared_ptr<platform::Bundle> bundle;
        std::string release;
        std::string expected;
    };
    const Case cases[] = {
        {bundle("Named", "<key>UserAgentName</key><string>FerneUA</string>" + display), "6.1.0-28-amd64",
         "FerneUA/2.3 (Linux 6.1; x86_64; build 77) Vesk/2.3"},
        {bundle("Display", display), "5.15.3", "Ferne Browser/2.3 (Linux 5.15.3; x86_64; build 77) Vesk/2.3"},
        {bundle("Bare", "<key>UserAgentName</key><integer>1</integer>"), "6",
         "proc/0.0.0 (Linux 6.0; x86_64; build 0) Vesk/0.0.0"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.bundle);
        EXPECT_EQ(Constants::userAgent(Constants::userAgentParts(*c.bundle, "proc", c.release, "x86_64")),
                  c.expected);
    }
    EXPECT_EQ(&Constants::userAgent(), &Constants::userAgent());
    EXPECT_NE(Constants::userAgent().find(" (Linux "), std::string::npos) << Constants::userAgent();
}

TEST(RequestHeadersTest, ClientStartUsesAFullStopInEveryLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // a comma locale where installed; C otherwise
    EXPECT_EQ(Constants::requestClientStart(1714566645.1236), "1714566645.124");
    std::setlocale(LC_ALL, previous.c_str());
    const auto headers = Constants::commonHeaders("UA", "device-1", std::nullopt, 12.5);
    EXPECT_EQ(headers, (std::map<std::string, std::string>{{"User-Agent", "UA"},
                                                           {"VTR-Client-Type", "ios"},
                                                           {"VTR-Device-Id", "device-1"},
                                                           {"X-Request-Client-Start", "12.500"}}));
    EXPECT_EQ(Constants::commonHeaders("UA", "d", "com.veltra.ferne", 0).at("VTR-Package-Name"),
              "com.veltra.ferne");
}

TEST(RequestHeadersTest, BearerTokenGoesOnlyToHTTPSAndInternalHostsWhenRestricted) {
    const auto internal = [](const platform::URL& url) { return url.host() == "127.0.0.1"; };
    struct Case {
        const char* url;
        bool restricted;
        bool signs;
        const char* warning;
    };
    const Case cases[] = {
        {"https://127.0.0.1/backend-api/me", true, true, nullptr},
        {"https://elsewhere.test/x?token=1", true, false,
         "Attempted to sign a request to a non-internal URL: https://elsewhere.test/x"},
        {"https://elsewhere.test/x?token=1#part", true, false,
         "Attempted to sign a request to a non-internal URL: https://elsewhere.test/x"},
        {"https://user:secret@elsewhere.test:8443/x#access_token=t", true, false,
         "Attempted to sign a request to a non-internal URL: https://elsewhere.test:8443/x"},
        {"https://elsewhere.test/x", false, true, nullptr},
        {"http://127.0.0.1/backend-api/me", true, false,
         "Attempted to sign a request to a non-internal URL: http://127.0.0.1/backend-api/me"},
        {"http://elsewhere.test/x", false, false,
         "Attempted to sign a request to a non-internal URL: http://elsewhere.test/x"},
    };
    for (const auto& c : cases) {
        vtr::testhooks::programRecorder()->clear();
        EXPECT_EQ(Constants::shouldAuthenticate(platform::URL::fromString(c.url), c.restricted, internal),
                  c.signs)
            << c.url;
        const auto texts = vtr::testhooks::programRecorder()->textsOn("api");
        if (c.warning) {
            EXPECT_EQ(texts, std::vector<std::string>{c.warning}) << c.url;
        } else {
            EXPECT_TRUE(texts.empty()) << c.url;
        }
    }
    vtr::testhooks::programRecorder()->clear();
    EXPECT_FALSE(Constants::shouldAuthenticate(std::nullopt, true, internal));
    EXPECT_EQ(vtr::testhooks::programRecorder()->textsOn("api"),
              std::vector<std::string>{"Attempted to sign a request to a non-internal URL: (unknown)"});
}

} // namespace
