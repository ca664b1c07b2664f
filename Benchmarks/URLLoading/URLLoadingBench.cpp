// The pinned transport against bare libcurl, over TLS to an in-process server on 127.0.0.1 that
// answers 1 KB bodies:
//   - 2,000 sequential GETs through the request runner on one pinned session (connection reused),
//     awaited one after another in one task as the backend client runs them, against 2,000 through
//     one libcurl easy handle that reuses its connection; the two paths run interleaved in blocks
//     so that load from elsewhere on the machine hits both alike;
//   - 64 requests in flight at once through the runner;
//   - the process's resident memory before and after 20,000 runner requests.
#include "../../Tests/Support/TemporaryDirectory.h"
#include "../../Tests/Support/TestTLS.h"
#include "../Support/ResidentMemory.h"
#include "../Support/SampleStatistics.h"
#include "APIClient/Transport/RequestMaker.h"
#include "APIClient/Transport/SessionConfiguration.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/URLLoading/URLLoadingThread.h"

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using benchsupport::mean;
using benchsupport::median;
using benchsupport::residentKiB;

using Clock = std::chrono::steady_clock;

// Connections the server serves at once: each keeps one of its threads while it is open, and the
// concurrent benchmark opens 64.
constexpr std::size_t serverThreads = 96;

struct Fixture {
    Fixture() : pki(testsupport::TestPKI::make()), server(pki.leaf, {pki.intermediate.certificate}) {
        pki.writeRoot(directory / "root.pem");
        server.server().new_task_queue = [] { return new httplib::ThreadPool(serverThreads); };
        int listening = -1;
        server.server().set_socket_options([&listening](socket_t socket) {
            httplib::default_socket_options(socket);
            listening = socket;
        });
        server.server().Get("/1k", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(1024, 'x'), "application/octet-stream");
        });
        server.start();
        // The server listens with a backlog of 5: 64 connections at once would wait for
        // retransmitted handshakes, or be reset.
        ::listen(listening, SOMAXCONN);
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

    // Runs `count` runner GETs one after another in one task; the microseconds of each are appended
    // to `samples` when given, and the threads the task ran on to `callers`. Returns the bytes
    // received.
    std::size_t getSequentially(int count, std::vector<double>* samples = nullptr,
                                std::set<pid_t>* callers = nullptr) {
        auto body = [this, count, samples, callers]() -> platform::Awaitable<std::size_t> {
            std::size_t received = 0;
            for (int i = 0; i < count; ++i) {
                const auto start = Clock::now();
                auto [data, response] = co_await runner->makeDataRequest(request, nullptr);
                if (samples) {
                    samples->push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
                if (callers) {
                    callers->insert(::gettid());
                }
                received += data.size();
            }
            co_return received;
        };
        return platform::Task<std::size_t>::spawn(body).blockingValue();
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

std::size_t sink(char*, std::size_t size, std::size_t count, void* total) {
    *static_cast<std::size_t*>(total) += size * count;
    return size * count;
}

// One libcurl easy handle that keeps its connection between transfers. It sends the request the
// session sends (the session asks for compressed bodies, so the handle does too): the server then
// reads the same header lines from both, and the comparison is of the clients alone.
struct BareCurl {
    explicit BareCurl(Fixture& f) : url(f.server.url("/1k")), anchors((f.directory / "root.pem").string()) {
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_CAINFO, anchors.c_str());
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &sink);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    }
    ~BareCurl() { curl_easy_cleanup(easy); }
    bool get() { return curl_easy_perform(easy) == CURLE_OK; }

    CURL* easy = curl_easy_init();
    std::size_t received = 0;
    std::string url;
    std::string anchors;
};

// CPU microseconds of `clock` (a process or thread CPU clock).
double cpuMicroseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The thread id of the thread every URL session loads on.
pid_t loadingThreadID() {
    return boost::asio::post(platform::detail::urlLoadingContext(),
                             boost::asio::use_future([] { return ::gettid(); }))
        .get();
}

// What the scheduler accounts to one thread: its on-CPU microseconds (nanoseconds in the kernel,
// unlike the tick-counted figures of /proc/<pid>/stat) and the times it was switched in.
struct ThreadTime {
    double cpuMicroseconds = 0;
    double runs = 0;
};

// The scheduler's figures for each thread of the process, by thread id.
std::map<pid_t, ThreadTime> threadTimes() {
    std::map<pid_t, ThreadTime> spent;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream schedstat(entry.path() / "schedstat");
        double nanoseconds = 0, waitedNanoseconds = 0, runs = 0;
        if (schedstat >> nanoseconds >> waitedNanoseconds >> runs) {
            spent[static_cast<pid_t>(std::stol(entry.path().filename().string()))] = {nanoseconds / 1e3,
                                                                                      runs};
        }
    }
    return spent;
}

// CPU time spent while one path runs: the whole process's, and each thread's with the times it
// was switched in.
struct CPUSpent {
    double process = 0;
    std::map<pid_t, ThreadTime> byThread;
    template <typename F>
    void measure(F&& run) {
        const pid_t self = ::gettid();
        const auto threadsBefore = threadTimes();
        const double processStart = cpuMicroseconds(CLOCK_PROCESS_CPUTIME_ID);
        const double ownStart = cpuMicroseconds(CLOCK_THREAD_CPUTIME_ID);
        run();
        // The measuring thread's own clock, so that its reading of the others' figures is not
        // counted as its share.
        const double ownSpent = cpuMicroseconds(CLOCK_THREAD_CPUTIME_ID) - ownStart;
        process += cpuMicroseconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        for (const auto& [thread, after] : threadTimes()) {
            const auto found = threadsBefore.find(thread);
            const ThreadTime before = found == threadsBefore.end() ? ThreadTime{} : found->second;
            auto& spent = byThread[thread];
            spent.cpuMicroseconds +=
                thread == self ? ownSpent : after.cpuMicroseconds - before.cpuMicroseconds;
            spent.runs += after.runs - before.runs;
        }
    }
    // The CPU (or, given &ThreadTime::runs, the runs) of the threads in `threads`, and of those
    // in none of the sets given.
    double of(const std::set<pid_t>& threads,
              double ThreadTime::*field = &ThreadTime::cpuMicroseconds) const {
        double sum = 0;
        for (const auto& [thread, spent] : byThread) {
            sum += threads.count(thread) ? spent.*field : 0;
        }
        return sum;
    }
    double ofOthers(std::initializer_list<const std::set<pid_t>*> known,
                    double ThreadTime::*field = &ThreadTime::cpuMicroseconds) const {
        double sum = 0;
        for (const auto& [thread, spent] : byThread) {
            const bool isKnown = std::any_of(known.begin(), known.end(),
                                             [&](const auto* set) { return set->count(thread) > 0; });
            sum += isKnown ? 0 : spent.*field;
        }
        return sum;
    }
};

// Microseconds per request, as counters: "pinned_*" through the runner on the pinned session,
// "bare_*" through the easy handle, "ratio_*" the first over the second (target: within 1.3).
// "*_cpu_us" is the process's CPU per request while that path runs (the server's share included,
// alike in both), split by thread: "*_caller_cpu_us" the threads the requests are made on (the
// pool threads running the task; the benchmark's thread for bare curl), "pinned_loading_cpu_us"
// the loading thread, "*_server_cpu_us" every other thread (the test server's, mostly). "*_runs"
// are the times per request the threads of each group were switched in: where threads share a
// core, each run also costs the switch and the caches it left cold.
void BM_SequentialGETPinnedVsBareCurl(benchmark::State& state) {
    auto& f = fixture();
    BareCurl bare(f);
    // Both connections are made before timing.
    f.getSequentially(1);
    if (!bare.get()) {
        state.SkipWithError("bare transfer failed");
        return;
    }
    constexpr int blocks = 10, perBlock = 200;
    std::vector<double> pinned, direct;
    pinned.reserve(blocks * perBlock);
    direct.reserve(blocks * perBlock);
    const std::set<pid_t> loading{loadingThreadID()}, benchmarkThread{::gettid()};
    std::set<pid_t> callers;
    CPUSpent pinnedCPU, bareCPU;
    bool failed = false;
    for (auto _ : state) {
        for (int block = 0; block < blocks && !failed; ++block) {
            pinnedCPU.measure([&] { f.getSequentially(perBlock, &pinned, &callers); });
            bareCPU.measure([&] {
                for (int i = 0; i < perBlock && !failed; ++i) {
                    const auto start = Clock::now();
                    failed = !bare.get();
                    direct.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
            });
        }
    }
    if (failed) {
        state.SkipWithError("bare transfer failed");
        return;
    }
    const auto requests = static_cast<double>(pinned.size());
    state.counters["pinned_cpu_us"] = pinnedCPU.process / requests;
    state.counters["pinned_loading_cpu_us"] = pinnedCPU.of(loading) / requests;
    state.counters["pinned_caller_cpu_us"] = pinnedCPU.of(callers) / requests;
    state.counters["pinned_server_cpu_us"] =
        pinnedCPU.ofOthers({&loading, &callers, &benchmarkThread}) / requests;
    state.counters["pinned_caller_threads"] = static_cast<double>(callers.size());
    state.counters["bare_cpu_us"] = bareCPU.process / requests;
    state.counters["bare_caller_cpu_us"] = bareCPU.of(benchmarkThread) / requests;
    state.counters["bare_server_cpu_us"] =
        bareCPU.ofOthers({&loading, &callers, &benchmarkThread}) / requests;
    constexpr auto runs = &ThreadTime::runs;
    state.counters["pinned_loading_runs"] = pinnedCPU.of(loading, runs) / requests;
    state.counters["pinned_caller_runs"] = pinnedCPU.of(callers, runs) / requests;
    state.counters["pinned_server_runs"] =
        pinnedCPU.ofOthers({&loading, &callers, &benchmarkThread}, runs) / requests;
    state.counters["bare_caller_runs"] = bareCPU.of(benchmarkThread, runs) / requests;
    state.counters["bare_server_runs"] =
        bareCPU.ofOthers({&loading, &callers, &benchmarkThread}, runs) / requests;
    state.counters["pinned_median_us"] = median(pinned);
    state.counters["pinned_mean_us"] = mean(pinned);
    state.counters["bare_median_us"] = median(direct);
    state.counters["bare_mean_us"] = mean(direct);
    state.counters["ratio_median"] = median(pinned) / median(direct);
    state.counters["ratio_mean"] = mean(pinned) / mean(direct);
    state.counters["requests_per_path"] = static_cast<double>(pinned.size());
}
BENCHMARK(BM_SequentialGETPinnedVsBareCurl)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64 requests at once, each in a task of its own, until all have their bodies.
void getConcurrently(Fixture& f) {
    std::vector<platform::Task<vtr::RequestMakerType::DataResult>> calls;
    for (int i = 0; i < 64; ++i) {
        calls.push_back(platform::Task<vtr::RequestMakerType::DataResult>::spawn(
            [&f]() { return f.runner->makeDataRequest(f.request, nullptr); }));
    }
    for (auto& call : calls) {
        benchmark::DoNotOptimize(call.blockingValue().first.size());
    }
}

void BM_PinnedRunner64Concurrent(benchmark::State& state) {
    auto& f = fixture();
    // The connections are made before timing.
    getConcurrently(f);
    for (auto _ : state) {
        getConcurrently(f);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PinnedRunner64Concurrent)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory in KiB after a warm-up of 2,000 requests, then after 10,000 and 20,000 more.
void BM_ResidentMemoryOver20000Requests(benchmark::State& state) {
    auto& f = fixture();
    f.getSequentially(2000);
    const long before = benchsupport::residentKiB();
    long middle = 0, after = 0;
    for (auto _ : state) {
        f.getSequentially(10000);
        middle = benchsupport::residentKiB();
        f.getSequentially(10000);
        after = benchsupport::residentKiB();
    }
    state.counters["rss_kib_before"] = static_cast<double>(before);
    state.counters["rss_kib_at_10k"] = static_cast<double>(middle);
    state.counters["rss_kib_after_20k"] = static_cast<double>(after);
    state.counters["rss_growth_kib"] = static_cast<double>(after - before);
}
BENCHMARK(BM_ResidentMemoryOver20000Requests)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
