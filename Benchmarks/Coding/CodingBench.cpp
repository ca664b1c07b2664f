// Encode and decode throughput of a representative request message, as JSON and as CBOR.

#include <benchmark/benchmark.h>

#include "Platform/Coding/Coding.h"

namespace {

using platform::coding::field;
using platform::coding::fields;

enum class RequestIDTag {};
using RequestID = platform::coding::Tagged<RequestIDTag, platform::UUID>;
enum class AgentSessionIDTag {};
using AgentSessionID = platform::coding::Tagged<AgentSessionIDTag, std::string>;

enum class LoginState { loggedIn, loggedOut };
constexpr auto codingRawValues(LoginState) {
    return platform::coding::rawValues(std::pair{LoginState::loggedIn, "loggedIn"},
                                       std::pair{LoginState::loggedOut, "loggedOut"});
}

struct StartConfig {
    std::string prompt;
    std::vector<platform::URL> files;
    LoginState loginState = LoginState::loggedIn;
    std::string version;
    std::optional<std::string> tabGroupName;
    std::optional<std::string> accountID;

    static auto codingFields() {
        return fields(field("prompt", &StartConfig::prompt), field("files", &StartConfig::files),
                      field("loginState", &StartConfig::loginState), field("version", &StartConfig::version),
                      field("tabGroupName", &StartConfig::tabGroupName), field("accountID", &StartConfig::accountID));
    }
};

struct StartTurn {
    StartConfig config;
};
struct Echo {
    std::string message;
    std::int64_t count = 0;
};

struct Content : platform::coding::KeyedEnum<StartTurn, Echo> {
    using KeyedEnum::KeyedEnum;
    static auto codingCases() {
        using platform::coding::caseOf;
        return platform::coding::cases(caseOf<StartTurn>("startTurn", field("_0", &StartTurn::config)),
                                       caseOf<Echo>("echo", field("message", &Echo::message), field("count", &Echo::count)));
    }
};

struct Request {
    RequestID id;
    AgentSessionID agentSessionID;
    Content content;

    static auto codingFields() {
        return fields(field("id", &Request::id), field("agentSessionID", &Request::agentSessionID),
                      field("content", &Request::content));
    }
};

Request sampleRequest() {
    StartConfig config;
    config.prompt = "Summarise the open tabs in this group and draft a short reply to the last email thread, "
                    "keeping the tone friendly and the length under two hundred words.";
    for (const char* path : {"/home/user/Documents/report.pdf", "/home/user/Pictures/chart.png", "/tmp/notes.txt"}) {
        config.files.push_back(platform::URL::fileURL(path));
    }
    config.version = "1.4.2 (1402)";
    config.tabGroupName = "Research";
    config.accountID = "acct_8f1c2d";
    return Request{RequestID(), AgentSessionID("session-3b7a"), Content(StartTurn{config})};
}

void JSONEncode(benchmark::State& state) {
    const Request request = sampleRequest();
    const platform::coding::JSONEncoder encoder;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto json = encoder.encode(request);
        bytes += json.size();
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}

void JSONDecode(benchmark::State& state) {
    const std::string json = platform::coding::JSONEncoder().encode(sampleRequest());
    const platform::coding::JSONDecoder decoder;
    for (auto _ : state) {
        auto request = decoder.decode<Request>(json);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
    state.SetItemsProcessed(state.iterations());
}

void CBOREncode(benchmark::State& state) {
    const Request request = sampleRequest();
    const platform::coding::CBOREncoder encoder;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto cbor = encoder.encode(request);
        bytes += cbor.size();
        benchmark::DoNotOptimize(cbor);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}

void CBORDecode(benchmark::State& state) {
    const auto cbor = platform::coding::CBOREncoder().encode(sampleRequest());
    const platform::coding::CBORDecoder decoder;
    for (auto _ : state) {
        auto request = decoder.decode<Request>(cbor);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cbor.size()));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(JSONEncode);
BENCHMARK(JSONDecode);
BENCHMARK(CBOREncode);
BENCHMARK(CBORDecode);

} // namespace

BENCHMARK_MAIN();
