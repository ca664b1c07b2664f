// The typed JSON WebSocket client against a bare Beast client, over TLS to an in-process WebSocket
// server on 127.0.0.1, in one run:
//   - receiving: the server pushes 100,000 JSON messages of 1 KB; `DefaultJSONWebSocketClient`
//     (pinned, one task per receive hop, the typed sequence) decodes each into a small type, the
//     bare client reads each with a blocking Beast read and decodes it with the same decoder;
//   - sending: 100,000 `sendText` of 1 KB against 100,000 blocking Beast writes, the client once
//     one send at a time and once with up to 64 sends in flight (every one awaited); the server
//     counts what arrives and each side's time ends when the server has all of it;
//   - the process's resident memory after each round.
// The two paths alternate, two rounds each, so that load from elsewhere on the machine hits both
// alike; the counters give messages per second of each path's better round and their ratio.
#include "../../Tests/Support/TemporaryDirectory.h"
#include "../../Tests/Support/TestWebSocketServer.h"
#include "../Support/ResidentMemory.h"
#include "APIClient/Transport/SessionConfiguration.h"
#include "APIClient/WebSocket/DefaultJSONWebSocketClient.h"

#include "Platform/Concurrency/Task.h"

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t messageCount = 100'000;
// Sends in flight at once in the windowed send round.
constexpr std::size_t sendWindow = 64;

struct Event {
    std::string topic;
    std::int64_t offset = 0;
    std::string payload;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("topic", &Event::topic), field("offset", &Event::offset),
                                        field("payload", &Event::payload));
    }
};

// One JSON document of 1,024 bytes.
std::string kilobyteMessage() {
    std::string message = "{\"topic\":\"conversation-1\",\"offset\":42,\"payload\":\"";
    message += std::string(1024 - message.size() - 2, 'x');
    message += "\"}";
    return message;
}

struct Fixture {
    Fixture() : pki(testsupport::TestPKI::make()), server(pki.leaf, {pki.intermediate.certificate}) {
        pki.writeRoot(directory / "root.pem");
        server.setRecordsMessages(false);
        server.start();
        configuration = vtr::apiClientConfiguration({}, platform::Duration::seconds(3600));
        configuration.additionalTrustedCertificatesFile = (directory / "root.pem").string();
        dependencies.certificatePinning = std::make_shared<const vtr::CertificatePinning>(
            vtr::CertificatePinning::PublicKeyHashes{testsupport::pinOf(pki.root)});
        dependencies.maximumMessageSize = [] { return vtr::defaultCatchupPayloadLimitBytes; };
    }

    platform::URLRequest request() const {
        return platform::URLRequest(*platform::URL::fromString(server.url("/ws")));
    }

    testsupport::TemporaryDirectory directory;
    testsupport::TestPKI pki;
    testsupport::TestWebSocketServer server;
    platform::URLSessionConfiguration configuration;
    vtr::DefaultWebSocketBase::Dependencies dependencies;
    platform::coding::JSONDecoder decoder;
    vtr::Log log{"websocket-bench"};
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

template <typename F>
auto runTask(F body) {
    return platform::spawn(std::move(body)).blockingValue();
}

// A bare Beast client over TLS that trusts the server's root, as any client would.
class BareClient {
public:
    explicit BareClient(Fixture& f) : tls_(boost::asio::ssl::context::tls_client), ws_(context_, tls_) {
        tls_.load_verify_file((f.directory / "root.pem").string());
        tls_.set_verify_mode(boost::asio::ssl::verify_peer);
        SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), "localhost");
        tls_.set_verify_callback(boost::asio::ssl::host_name_verification("localhost"));
        boost::asio::ip::tcp::resolver resolver(context_);
        boost::beast::get_lowest_layer(ws_).connect(
            resolver.resolve("127.0.0.1", std::to_string(f.server.port())));
        ws_.next_layer().handshake(boost::asio::ssl::stream_base::client);
        ws_.read_message_max(static_cast<std::size_t>(vtr::defaultCatchupPayloadLimitBytes));
        ws_.handshake("localhost", "/ws");
    }
    ~BareClient() {
        boost::beast::error_code ignored;
        ws_.close(boost::beast::websocket::close_code::normal, ignored);
    }
    auto& stream() { return ws_; }

private:
    boost::asio::io_context context_;
    boost::asio::ssl::context tls_;
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> ws_;
};

// Pushes the messages once the server has counted the client's upgrade, which the client may see
// first: until then the server's newest connection is the previous round's.
void pushToNewConnection(Fixture& f, int upgradesBefore) {
    if (!f.server.waitForUpgrades(upgradesBefore + 1)) {
        throw std::runtime_error("the server did not see the upgrade");
    }
    f.server.pushText(kilobyteMessage(), messageCount);
}

// Seconds to receive and decode `messageCount` pushed messages through the typed client.
double receiveWithClient(Fixture& f) {
    vtr::DefaultJSONWebSocketClient<Event> client(f.log, f.decoder, f.configuration, std::nullopt,
                                                  platform::Duration::seconds(30), f.dependencies);
    const int upgrades = f.server.upgradeCount();
    return runTask([&]() -> platform::Awaitable<double> {
        // Each call is made before its co_await: g++ 12 destroys the temporaries of a call inside
        // one twice.
        auto opening = client.stream(f.request());
        auto stream = co_await std::move(opening);
        pushToNewConnection(f, upgrades);
        const auto start = SteadyClock::now();
        auto iterator = stream.makeAsyncIterator();
        std::size_t received = 0;
        while (received < messageCount) {
            auto next = co_await iterator.next();
            if (!next) {
                throw std::runtime_error("the stream ended early");
            }
            benchmark::DoNotOptimize(next->first.offset);
            ++received;
        }
        const std::chrono::duration<double> took = SteadyClock::now() - start;
        co_await client.stop();
        co_return took.count();
    });
}

double receiveBare(Fixture& f) {
    const int upgrades = f.server.upgradeCount();
    BareClient client(f);
    pushToNewConnection(f, upgrades);
    const auto start = SteadyClock::now();
    boost::beast::flat_buffer buffer;
    for (std::size_t received = 0; received < messageCount; ++received) {
        const auto size = client.stream().read(buffer);
        const auto* bytes = static_cast<const char*>(buffer.data().data());
        auto event = f.decoder.decode<Event>(std::string_view(bytes, size));
        benchmark::DoNotOptimize(event.offset);
        buffer.consume(buffer.size());
    }
    const std::chrono::duration<double> took = SteadyClock::now() - start;
    return took.count();
}

double sendWithClient(Fixture& f) {
    vtr::DefaultJSONWebSocketClient<Event> client(f.log, f.decoder, f.configuration, std::nullopt,
                                                  platform::Duration::seconds(30), f.dependencies);
    const auto before = f.server.messageCount();
    const auto text = kilobyteMessage();
    return runTask([&]() -> platform::Awaitable<double> {
        auto opening = client.stream(f.request());
        auto stream = co_await std::move(opening);
        const auto start = SteadyClock::now();
        for (std::size_t sent = 0; sent < messageCount; ++sent) {
            auto sending = client.sendText(text);
            co_await std::move(sending);
        }
        f.server.waitForMessageCount(before + messageCount, std::chrono::minutes(5));
        const std::chrono::duration<double> took = SteadyClock::now() - start;
        co_await client.stop();
        co_return took.count();
    });
}

// Seconds to send `messageCount` messages through the typed client with up to `window` sends in
// flight, as a publisher with many messages ready does: `window` loops on one serial queue, each
// taking the next message and awaiting its send. Every send is handed to the connection in the
// order the messages were taken (the loops' steps run one at a time) and completes only when its
// write is done; the time ends when every send has completed and the server counted every message.
double sendWindowWithClient(Fixture& f, std::size_t window) {
    vtr::DefaultJSONWebSocketClient<Event> client(f.log, f.decoder, f.configuration, std::nullopt,
                                                  platform::Duration::seconds(30), f.dependencies);
    const auto before = f.server.messageCount();
    const auto text = kilobyteMessage();
    platform::SerialQueue publisher("websocket-bench.publisher");
    return runTask([&]() -> platform::Awaitable<double> {
        auto opening = client.stream(f.request());
        auto stream = co_await std::move(opening);
        const auto start = SteadyClock::now();
        // Publisher queue only.
        std::size_t taken = 0;
        std::vector<platform::Task<void>> loops;
        for (std::size_t loop = 0; loop < window; ++loop) {
            loops.push_back(platform::Task<void>::spawn(publisher, [&]() -> platform::Awaitable<void> {
                while (taken < messageCount) {
                    ++taken;
                    auto sending = client.sendText(text);
                    co_await std::move(sending);
                }
            }));
        }
        for (auto& loop : loops) {
            auto finishing = loop.value();
            co_await std::move(finishing);
        }
        f.server.waitForMessageCount(before + messageCount, std::chrono::minutes(5));
        const std::chrono::duration<double> took = SteadyClock::now() - start;
        co_await client.stop();
        co_return took.count();
    });
}

double sendBare(Fixture& f) {
    BareClient client(f);
    const auto before = f.server.messageCount();
    const auto text = kilobyteMessage();
    const auto start = SteadyClock::now();
    client.stream().text(true);
    for (std::size_t sent = 0; sent < messageCount; ++sent) {
        client.stream().write(boost::asio::buffer(text));
    }
    f.server.waitForMessageCount(before + messageCount, std::chrono::minutes(5));
    const std::chrono::duration<double> took = SteadyClock::now() - start;
    return took.count();
}

void BM_JSONClientAgainstBareBeast(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        double clientReceive = 1e9, bareReceive = 1e9, clientSend = 1e9, clientWindowSend = 1e9,
               bareSend = 1e9;
        std::vector<long> rss{benchsupport::residentKiB()};
        for (int round = 0; round < 2; ++round) {
            clientReceive = std::min(clientReceive, receiveWithClient(f));
            bareReceive = std::min(bareReceive, receiveBare(f));
            clientSend = std::min(clientSend, sendWithClient(f));
            clientWindowSend = std::min(clientWindowSend, sendWindowWithClient(f, sendWindow));
            bareSend = std::min(bareSend, sendBare(f));
            rss.push_back(benchsupport::residentKiB());
        }
        const double n = static_cast<double>(messageCount);
        state.counters["receive_client_msgs_per_s"] = n / clientReceive;
        state.counters["receive_bare_msgs_per_s"] = n / bareReceive;
        state.counters["receive_ratio"] = clientReceive / bareReceive;
        state.counters["send_client_msgs_per_s"] = n / clientSend;
        state.counters["send_bare_msgs_per_s"] = n / bareSend;
        state.counters["send_ratio"] = clientSend / bareSend;
        state.counters["send_window_client_msgs_per_s"] = n / clientWindowSend;
        state.counters["send_window_ratio"] = clientWindowSend / bareSend;
        state.counters["rss_kib_start"] = static_cast<double>(rss[0]);
        state.counters["rss_kib_round1"] = static_cast<double>(rss[1]);
        state.counters["rss_kib_round2"] = static_cast<double>(rss[2]);
    }
}
BENCHMARK(BM_JSONClientAgainstBareBeast)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
