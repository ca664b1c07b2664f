// The pinned transport against bare libcurl, over TLS to an in-process server on 127.0.0.1:
//   - sequential 1 KB GETs through the request runner on one pinned session (connection reused),
//     and through one libcurl easy handle that reuses its connection;
//   - 64 requests in flight at once through the runner;
//   - the process's resident memory over 20,000 runner requests.
#include "../../Tests/Support/TemporaryDirectory.h"
#include "../../Tests/Support/TestTLS.h"
#include "APIClient/RequestMaker.h"
#include "APIClient/SessionConfiguration.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskGroup.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fstream>
#include <string>

namespace {

struct Fixture {
    Fixture() : pki(testsupport::TestPKI::make()), server(pki.leaf, {pki.intermediate.certificate}) {
        pki.writeRoot(directory / "root.pem");
        server.server().Get("/1k", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(1024, 'x'), "application/octet-stream");
        });
        server.start();
        auto configuration = vtr::apiClientConfiguration({}, platform::Duration::seconds(120));
        configuration.additionalTrustedCertificatesFile = (directory / "root.pem").string();
        provider = std::make_shared<Provider>(platform::URLSession::make(configuration));
        runner = std::make_shared<vtr::RequestMaker>(
            provider, std::make_shared<const vtr::CertificatePinning>(
                          vtr::CertificatePinning::PublicKeyHashes{testsupport::pinOf(pki.root)}));
        request = platform::URLRequest(*platform::URL::fromString(server.url("/1k")));
    }

    struct Provider final : vtr::URLSessionProviding {
        explicit Provider(std::shared_ptr<platform::URLSession> s) : session_(std::move(s)) {}
        std::shared_ptr<platform::URLSession> session() const override { return session_; }
        std::vector<platform::URLProtocolClassRef> registeredURLProtocols() const override { return {}; }
        void setWaitsForConnectivity(bool) override {}
        void registerURLProtocol(platform::URLProtocolClassRef) override {}
        std::shared_ptr<platform::URLSession> session_;
    };

    std::size_t get() {
        auto call = [this]() { return runner->makeDataRequest(request, nullptr); };
        return platform::Task<vtr::RequestMakerType::DataResult>::spawn(call).blockingValue().first.size();
    }

    testsupport::TemporaryDirectory directory;
    testsupport::TestPKI pki;
    testsupport::TestHTTPSServer server;
    std::shared_ptr<Provider> provider;
    std::shared_ptr<vtr::RequestMaker> runner;
    platform::URLRequest request;
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

void BM_PinnedRunnerSequentialGET(benchmark::State& state) {
    auto& f = fixture();
    f.get(); // the connection is made before timing
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.get());
    }
    state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_PinnedRunnerSequentialGET)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::size_t sink(char*, std::size_t size, std::size_t count, void* total) {
    *static_cast<std::size_t*>(total) += size * count;
    return size * count;
}

void BM_BareCurlEasyReuseSequentialGET(benchmark::State& state) {
    auto& f = fixture();
    CURL* easy = curl_easy_init();
    std::size_t received = 0;
    const auto url = f.server.url("/1k");
    const auto anchors = (f.directory / "root.pem").string();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, anchors.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &sink);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_perform(easy);
    for (auto _ : state) {
        if (curl_easy_perform(easy) != CURLE_OK) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    benchmark::DoNotOptimize(received);
    curl_easy_cleanup(easy);
    state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_BareCurlEasyReuseSequentialGET)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PinnedRunner64Concurrent(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        std::vector<platform::Task<vtr::RequestMakerType::DataResult>> calls;
        for (int i = 0; i < 64; ++i) {
            calls.push_back(platform::Task<vtr::RequestMakerType::DataResult>::spawn(
                [&f]() { return f.runner->makeDataRequest(f.request, nullptr); }));
        }
        for (auto& call : calls) {
            benchmark::DoNotOptimize(call.blockingValue().first.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PinnedRunner64Concurrent)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResidentMemoryOver20000Requests(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        for (int i = 1; i <= 20000; ++i) {
            f.get();
            if (i == 2000) {
                state.counters["rss_kib_at_2k"] = static_cast<double>(residentKiB());
            } else if (i == 10000) {
                state.counters["rss_kib_at_10k"] = static_cast<double>(residentKiB());
            } else if (i == 20000) {
                state.counters["rss_kib_at_20k"] = static_cast<double>(residentKiB());
            }
        }
    }
}
BENCHMARK(BM_ResidentMemoryOver20000Requests)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
