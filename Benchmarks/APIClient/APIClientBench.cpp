// The backend client's GET against what it stands on, over TLS to an in-process server on
// 127.0.0.1 that answers 1 KB of JSON:
//   - 2,000 sequential `API::get` calls decoded into a value, against 2,000 data requests of the
//     request runner on the same pinned session followed by the shared decoder; the two paths run
//     interleaved in blocks so that load from elsewhere on the machine hits both alike (target:
//     within 1.25x per request);
//   - the process's resident memory before and after 20,000 `API::get` calls.
// A thread of its own runs the main queue, where the client publishes each response.
#include "../../Tests/Support/TemporaryDirectory.h"
#include "../../Tests/Support/TestTLS.h"
#include "../Support/SampleStatistics.h"
#include "APIClient/Client/AccountAgnosticAPI.h"
#include "APIClient/Client/RequestHeaderSources.h"
#include "APIClient/Transport/SessionConfiguration.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using benchsupport::mean;
using benchsupport::median;
using benchsupport::residentKiB;

using Clock = std::chrono::steady_clock;

struct Payload {
    std::string name;
    std::int64_t count = 0;
    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("name", &Payload::name), field("count", &Payload::count));
    }
};

struct Auth final : vtr::AuthUsageProviding {
    platform::Awaitable<vtr::AuthUsageMethod> usageMethod() override {
        co_return vtr::AuthUsageMethod::token(vtr::Token{"bench-token", "id", platform::Date()});
    }
    std::optional<vtr::UserID> userID() const override { return vtr::UserID("bench-user"); }
    platform::Awaitable<vtr::Token>
    forceRenewCredentials(protobuf_analytics_events::v1::AccessTokenRefreshTriggerType) override {
        co_return vtr::Token{"bench-token", "id", platform::Date()};
    }
};

struct Provider final : vtr::URLSessionProviding {
    explicit Provider(std::shared_ptr<platform::URLSession> s) : session_(std::move(s)) {}
    std::shared_ptr<platform::URLSession> session() const override { return session_; }
    std::vector<platform::URLProtocolClassRef> registeredURLProtocols() const override { return {}; }
    void setWaitsForConnectivity(bool) override {}
    void registerURLProtocol(platform::URLProtocolClassRef) override {}
    std::shared_ptr<platform::URLSession> session_;
};

struct Fixture {
    Fixture() : pki(testsupport::TestPKI::make()), server(pki.leaf, {pki.intermediate.certificate}) {
        pki.writeRoot(directory / "root.pem");
        const std::string body = R"({"name":")" + std::string(1000, 'x') + R"(","count":42})";
        server.server().Get("/backend-api/item/123",
                            [body](const httplib::Request&, httplib::Response& response) {
                                response.set_content(body, "application/json");
                            });
        server.start();
        ::setenv("FERNE_API_HOST_URL", server.url("").c_str(), 1);
        auto sources = std::make_shared<vtr::RequestHeaderSources>();
        sources->commonHeaders = [] {
            return vtr::Constants::commonHeaders(vtr::Constants::userAgent(), "device-1", "com.veltra.ferne",
                                                 platform::Date().timeIntervalSince1970());
        };
        sources->punchOutInfoToken = [] { return std::nullopt; };
        sources->appSessionID = [] { return std::string("session-1"); };
        sources->defaultHTTPHandler = [] { return std::nullopt; };
        sources->mainBundleURL = [] { return std::nullopt; };
        vtr::Container::requestHeaderSources().registerOverride([sources] { return sources; });

        auto configuration = vtr::apiClientConfiguration({}, platform::Duration::seconds(120));
        configuration.additionalTrustedCertificatesFile = (directory / "root.pem").string();
        configuration.httpCookieStorage = std::make_shared<platform::HTTPCookieStorage>();
        // A device-check cookie, as a refresh leaves it: the measured requests never refresh.
        platform::HTTPCookie deviceCheck;
        deviceCheck.name = "_devicecheck";
        deviceCheck.value = "bench";
        deviceCheck.domain = platform::URL::fromString(server.url(""))->host();
        configuration.httpCookieStorage->setCookie(deviceCheck);
        runner = std::make_shared<vtr::RequestMaker>(
            std::make_shared<Provider>(platform::URLSession::make(configuration)),
            std::make_shared<const vtr::CertificatePinning>(
                vtr::CertificatePinning::PublicKeyHashes{testsupport::pinOf(pki.root)}));
        api = std::make_shared<vtr::API>(runner, std::make_shared<Auth>(), vtr::WorkspaceID("acct"), true,
                                         std::nullopt);
        url = *platform::URL::fromString(server.url("/backend-api/item/123"));
        mainLoop = std::thread([] { platform::MainQueue::shared().run(); });
    }
    ~Fixture() {
        platform::MainQueue::shared().stop();
        mainLoop.join();
    }

    // `count` calls of one path one after another in one task, the microseconds of each appended
    // to `samples` when given.
    template <typename Call>
    void sequentially(int count, std::vector<double>* samples, Call call) {
        auto body = [count, samples, call]() -> platform::Awaitable<void> {
            for (int i = 0; i < count; ++i) {
                const auto start = Clock::now();
                const Payload payload = co_await call();
                benchmark::DoNotOptimize(payload.count);
                if (samples)
                    samples->push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        };
        platform::Task<void>::spawn(body).blockingValue();
    }
    void throughAPI(int count, std::vector<double>* samples = nullptr) {
        sequentially(count, samples, [this] { return api->get<Payload>(url); });
    }
    void throughRunner(int count, std::vector<double>* samples = nullptr) {
        sequentially(count, samples, [this] { return runnerGet(); });
    }
    platform::Awaitable<Payload> runnerGet() {
        auto [data, response] = co_await runner->makeDataRequest(platform::URLRequest(url), nullptr);
        co_return vtr::APICoding::decoder().decode<Payload>(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    }

    testsupport::TemporaryDirectory directory;
    testsupport::TestPKI pki;
    testsupport::TestHTTPSServer server;
    std::shared_ptr<vtr::RequestMaker> runner;
    std::shared_ptr<vtr::API> api;
    platform::URL url = platform::URL::fileURL("/");
    std::thread mainLoop;
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// Microseconds per request as counters: "api_*" through `API::get`, "runner_*" through the runner
// and the decoder, "ratio_*" the first over the second (target: within 1.25).
void BM_SequentialAPIGetVsRunnerAndDecoder(benchmark::State& state) {
    auto& f = fixture();
    f.throughAPI(1);
    f.throughRunner(1);
    constexpr int blocks = 10, perBlock = 200;
    std::vector<double> api, runner;
    for (auto _ : state) {
        for (int block = 0; block < blocks; ++block) {
            f.throughAPI(perBlock, &api);
            f.throughRunner(perBlock, &runner);
        }
    }
    state.counters["api_median_us"] = median(api);
    state.counters["api_mean_us"] = mean(api);
    state.counters["runner_median_us"] = median(runner);
    state.counters["runner_mean_us"] = mean(runner);
    state.counters["ratio_median"] = median(api) / median(runner);
    state.counters["ratio_mean"] = mean(api) / mean(runner);
    state.counters["requests_per_path"] = static_cast<double>(api.size());
}
BENCHMARK(BM_SequentialAPIGetVsRunnerAndDecoder)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory in KiB after a warm-up of 2,000 calls, then after 10,000 and 20,000 more.
void BM_ResidentMemoryOver20000APIGets(benchmark::State& state) {
    auto& f = fixture();
    f.throughAPI(2000);
    const long before = residentKiB();
    long middle = 0, after = 0;
    for (auto _ : state) {
        f.throughAPI(10000);
        middle = residentKiB();
        f.throughAPI(10000);
        after = residentKiB();
    }
    state.counters["rss_kib_before"] = static_cast<double>(before);
    state.counters["rss_kib_at_10k"] = static_cast<double>(middle);
    state.counters["rss_kib_after_20k"] = static_cast<double>(after);
    state.counters["rss_growth_kib"] = static_cast<double>(after - before);
}
BENCHMARK(BM_ResidentMemoryOver20000APIGets)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
