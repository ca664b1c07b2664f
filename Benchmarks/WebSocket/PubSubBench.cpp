// The pub/sub service against the bare connection under it, over TLS to an in-process WebSocket
// server on 127.0.0.1, in one run: the server pushes 100,000 live frames of about 1 KB for one
// topic; `DefaultWebSocketService` decodes each, makes its topic message (the payload written
// again), moves the topic's offset and hands the event to a topic stream that the benchmark reads;
// the bare `DefaultWebSocket` of the same element type reads the same messages and decodes them.
// The two paths alternate, two rounds each, so that load from elsewhere on the machine hits both
// alike; the counters give frames per second of each path's better round, their ratio and the
// process's resident memory after each round.
#include "../../Tests/Support/TemporaryDirectory.h"
#include "../../Tests/Support/TestWebSocketServer.h"
#include "../Support/ResidentMemory.h"
#include "APIClient/PubSub/WebSocketService.h"
#include "APIClient/Transport/SessionConfiguration.h"
#include "APIClient/WebSocket/DefaultWebSocket.h"
#include "APICore/APICoding.h"

#include "Platform/Concurrency/Task.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

using SteadyClock = std::chrono::steady_clock;
using Frames = testsupport::TestWebSocketServer::Frame::Opcode;

constexpr std::size_t frameCount = 100'000;

// One frame array of about 1,024 bytes with one live message for topic "t".
std::string kilobyteFrame() {
    std::string frame =
        R"([{"type":"message","topic_id":"t","offset":"o-42","payload":{"type":"message","body":")";
    frame += std::string(1024 - frame.size() - 4, 'x');
    frame += "\"}}]";
    return frame;
}

struct Fixture {
    Fixture() : pki(testsupport::TestPKI::make()), server(pki.leaf, {pki.intermediate.certificate}) {
        pki.writeRoot(directory / "root.pem");
        server.start();
        configuration = vtr::apiClientConfiguration({}, platform::Duration::seconds(3600));
        configuration.additionalTrustedCertificatesFile = (directory / "root.pem").string();
        dependencies.certificatePinning = std::make_shared<const vtr::CertificatePinning>(
            vtr::CertificatePinning::PublicKeyHashes{testsupport::pinOf(pki.root)});
        dependencies.maximumMessageSize = [] { return vtr::defaultCatchupPayloadLimitBytes; };
    }

    std::shared_ptr<vtr::DefaultWebSocket<vtr::WebSocketMessage>> connection() const {
        return vtr::DefaultWebSocket<vtr::WebSocketMessage>::make(
            log, vtr::APICoding::decoder(), configuration, platform::Duration::seconds(30), dependencies);
    }

    testsupport::TemporaryDirectory directory;
    testsupport::TestPKI pki;
    testsupport::TestWebSocketServer server;
    platform::URLSessionConfiguration configuration;
    vtr::DefaultWebSocketBase::Dependencies dependencies;
    vtr::Log log{"pubsub-bench"};
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

template <typename F>
auto runTask(F body) {
    return platform::spawn(std::move(body)).blockingValue();
}

// Seconds to deliver `frameCount` live events to one topic stream through the service.
double receiveWithService(Fixture& f) {
    vtr::DefaultWebSocketService::Dependencies dependencies;
    dependencies.userAgent = "pubsub-bench";
    dependencies.registerWebSocket =
        [url = f.server.url("/ws")]() -> platform::Awaitable<vtr::WebSocketRegisterResponse> {
        co_return vtr::WebSocketRegisterResponse{*platform::URL::fromString(url)};
    };
    auto makeWebSocket = [&f](vtr::Log, platform::coding::JSONDecoder, platform::URLSessionConfiguration) {
        return vtr::DefaultWebSocketService::Connection(f.connection());
    };
    auto service = vtr::DefaultWebSocketService::make(nullptr, nullptr, f.log, false, false, makeWebSocket,
                                                      nullptr, dependencies);
    const auto subscribes = testsupport::TestWebSocketServer::only(f.server.frames(), Frames::binary).size();
    return runTask([&]() -> platform::Awaitable<double> {
        auto subscribing = service->topicEvents(vtr::WebSocketTopicText("t"), std::nullopt);
        auto stream = co_await std::move(subscribing);
        auto starting = service->start();
        co_await std::move(starting);
        // Open once the subscribe has arrived.
        f.server.waitForFrames(
            [&](const auto& frames) {
                return testsupport::TestWebSocketServer::only(frames, Frames::binary).size() > subscribes;
            },
            std::chrono::minutes(1));
        const auto start = SteadyClock::now();
        f.server.pushText(kilobyteFrame(), frameCount);
        auto iterator = stream.makeAsyncIterator();
        for (std::size_t received = 0; received < frameCount; ++received) {
            auto next = co_await iterator.next();
            if (!next || !next->isSuccess()) {
                throw std::runtime_error("the stream failed early");
            }
            benchmark::DoNotOptimize(next->get().value.index());
        }
        const std::chrono::duration<double> took = SteadyClock::now() - start;
        auto stopping = service->stop();
        co_await std::move(stopping);
        co_return took.count();
    });
}

// Seconds to read and decode the same frames on the bare connection.
double receiveBare(Fixture& f) {
    auto connection = f.connection();
    return runTask([&]() -> platform::Awaitable<double> {
        auto opening =
            connection->stream(platform::URLRequest(*platform::URL::fromString(f.server.url("/ws"))));
        auto stream = co_await std::move(opening);
        const auto start = SteadyClock::now();
        f.server.pushText(kilobyteFrame(), frameCount);
        auto iterator = stream.makeAsyncIterator();
        for (std::size_t received = 0; received < frameCount; ++received) {
            auto next = co_await iterator.next();
            if (!next) {
                throw std::runtime_error("the stream ended early");
            }
            benchmark::DoNotOptimize(next->first.caseIndex());
        }
        const std::chrono::duration<double> took = SteadyClock::now() - start;
        co_await connection->stop();
        co_return took.count();
    });
}

void BM_PubSubServiceAgainstBareConnection(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        double service = 1e9, bare = 1e9;
        std::vector<long> rss{benchsupport::residentKiB()};
        for (int round = 0; round < 2; ++round) {
            service = std::min(service, receiveWithService(f));
            bare = std::min(bare, receiveBare(f));
            rss.push_back(benchsupport::residentKiB());
        }
        const double n = static_cast<double>(frameCount);
        state.counters["service_frames_per_s"] = n / service;
        state.counters["bare_frames_per_s"] = n / bare;
        state.counters["ratio"] = service / bare;
        state.counters["rss_kib_start"] = static_cast<double>(rss[0]);
        state.counters["rss_kib_round1"] = static_cast<double>(rss[1]);
        state.counters["rss_kib_round2"] = static_cast<double>(rss[2]);
    }
}
BENCHMARK(BM_PubSubServiceAgainstBareConnection)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
