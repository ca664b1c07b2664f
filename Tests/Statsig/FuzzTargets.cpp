/*
 * Feeds one input to flag clients in three roles, as the shared cache entry, as a single user's
 * entry and as the body of a server answer, and compares what they read with a parse of the same
 * bytes. The cache roles start a client without a server; the answer role starts one against
 * AnswerProtocol, checks the completion's error and then restarts from the storage that client
 * wrote. A disagreement travels up as text, nullopt means there was none, and the first one ends
 * the run. The body under test is static state, so it must be set before the client starts and two
 * inputs must not run at once.
 */
#include "Tests/Statsig/FuzzTargets.h"

#include "Tests/Statsig/MemoryStorage.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Statsig/StatsigClient.h"
#include "Platform/URLLoading/URLProtocol.h"
#include "Platform/URLLoading/URLSession.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace statsigtest {

namespace {

using namespace platform::statsig;
using platform::coding::Object;
using platform::coding::Value;

/// The shared cache entry's key, and the cache key every client here uses for its user.
constexpr const char* kCombinedCacheKey = "flag_client.cache";
constexpr const char* kUserCacheKey = "u";
/// How long a start may take before the body calls it lost: a guard against hangs.
constexpr auto kStartPatience = std::chrono::seconds(10);

/// Answers every request with 200 and the body of the input under test.
class AnswerProtocol final : public platform::URLProtocol {
public:
    using URLProtocol::URLProtocol;

    // The body is static because the session builds the protocol objects itself from a request and
    // leaves no way to pass it in. The lock pairs with the one in startLoading, which runs on a
    // loading thread.
    static void setBody(platform::Data body) {
        std::lock_guard lock(mutex());
        current() = std::move(body);
    }
    static std::shared_ptr<platform::URLSession> session() {
        // Made once and never torn down: the fuzzer exits without joining its loading thread.
        static auto* session = [] {
            auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
            // Placed in front of the classes the default configuration holds. As canInit accepts
            // any request, the position is what decides which class gets it.
            configuration.protocolClasses->insert(
                configuration.protocolClasses->begin(),
                std::make_shared<platform::URLProtocolClass>(platform::URLProtocolClass{
                    .name = "FuzzAnswer",
                    .canInit = [](const platform::URLRequest&) { return true; },
                    .canonicalRequest = nullptr,
                    .make = [](platform::URLRequest request,
                               std::weak_ptr<platform::URLProtocolClient> client)
                        -> std::shared_ptr<platform::URLProtocol> {
                        return std::make_shared<AnswerProtocol>(std::move(request), std::move(client));
                    }}));
            // The static is a plain pointer to the shared_ptr, so no destructor runs for it at
            // exit, and the reference it holds keeps the session alive after a client has dropped
            // its own.
            return new std::shared_ptr<platform::URLSession>(platform::URLSession::make(configuration));
        }();
        return *session;
    }

    void startLoading() override {
        platform::Data body;
        {
            // Copied under the lock and used after its release, so the client's callbacks do not
            // run while the mutex is held.
            std::lock_guard lock(mutex());
            body = current();
        }
        auto client = this->client();
        client->didReceive(
            *this,
            std::make_shared<platform::HTTPURLResponse>(*request().url, 200, platform::HTTPHeaderFields{}),
            platform::URLCacheStoragePolicy::notAllowed);
        // An empty input reaches the client as a response followed directly by the finish, with no
        // data callback between them.
        if (!body.empty())
            client->didLoad(*this, body);
        client->didFinishLoading(*this);
    }
    void stopLoading() override {}

private:
    static std::mutex& mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static platform::Data& current() {
        static platform::Data body;
        return body;
    }
};

// Turns a decoder exception into nullopt, so malformed input is an ordinary case: the caller then
// expects defaults from the reads and badResponse from the start.
std::optional<Value> parseJSON(std::string_view text) {
    try {
        return platform::coding::JSONDecoder().parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The result points into the given tree, which must outlive it. A null value, a value that is no
// object, a missing key and a member of another type all give null, so lookups need no check at
// each step.
const Object* objectIn(const Value* value, std::string_view key) {
    const Value* found = value && value->isObject() ? value->asObject().find(key) : nullptr;
    return found && found->isObject() ? &found->asObject() : nullptr;
}

// A missing key and a member that is not a string look the same to the caller: {"rule_id": 3}
// counts as having no rule id.
std::optional<std::string> textIn(const Object& object, std::string_view key) {
    const Value* found = object.find(key);
    const auto* text = found ? found->getIf<std::string>() : nullptr;
    return text ? std::optional(*text) : std::nullopt;
}

// Widens the three number forms to one type so that they compare with each other. Where long
// double has a 64-bit significand, as on x86 Linux, 9007199254740993 stays apart from
// 9007199254740992, which a double would merge.
std::optional<long double> numberIn(const Value& value) {
    if (const auto* i = value.getIf<std::int64_t>())
        return *i;
    if (const auto* u = value.getIf<std::uint64_t>())
        return *u;
    if (const auto* d = value.getIf<double>())
        return *d;
    return std::nullopt;
}

/// Equal trees, where a number may have changed form but not value: JSON writes a whole double
/// such as 3.0 as 3, which reads back as an integer.
bool sameJSON(const Value& a, const Value& b) {
    // One number is enough to enter the branch, and the return then demands two: 3 against "3"
    // ends here as unequal.
    if (const auto x = numberIn(a), y = numberIn(b); x || y)
        return x && y && *x == *y;
    if (a.isArray() && b.isArray()) {
        const auto &left = a.asArray(), &right = b.asArray();
        // With four iterators std::equal compares the lengths too, so [1] and [1, 2] differ.
        return std::equal(left.begin(), left.end(), right.begin(), right.end(), sameJSON);
    }
    if (a.isObject() && b.isObject()) {
        // The loop walks only the members of a, so the size check is what catches a member that
        // only b has. Members are found by key, so their order does not matter.
        if (a.asObject().size() != b.asObject().size())
            return false;
        for (const auto& [key, value] : a.asObject()) {
            const Value* other = b.asObject().find(key);
            if (!other || !sameJSON(value, *other))
                return false;
        }
        return true;
    }
    return a == b;
}

/// Whether a client holding `answer` (the answer it applied, or nothing) reads as the flag
/// protocol says: every entry of the right shape as it stands, everything else as the default.
FuzzFault checkReads(StatsigClient& client, const Value* answer, EvaluationReason reason,
                     const std::string& where) {
    // An answer that is not an object counts as no answer, so [1] and text that does not parse
    // lead to the same expectations.
    const bool holds = answer && answer->isObject();
    const auto fault = [&](const std::string& what, const std::string& name) -> FuzzFault {
        return where + ": " + what + " \"" + name + "\" does not read as the answer says";
    };
    const Object* gates = holds ? objectIn(answer, "feature_gates") : nullptr;
    const Object* configs = holds ? objectIn(answer, "dynamic_configs") : nullptr;
    const Object* layers = holds ? objectIn(answer, "layer_configs") : nullptr;

    const std::string absent = "fuzz.absent";
    // The probe is skipped when the input happens to define that very name; the loop over the
    // gates then covers it.
    if ((!gates || !gates->contains(absent)) && client.checkGateWithExposureLoggingDisabled(absent))
        return fault("the unknown gate", absent);
    if (!configs || !configs->contains(absent)) {
        const auto config = client.getExperimentWithExposureLoggingDisabled(absent);
        // An answer without this name reads as unrecognized, no answer at all as uninitialized. An
        // empty object {} is an answer, so it must give unrecognized.
        if (config.evaluationReason() !=
                (holds ? EvaluationReason::unrecognized : EvaluationReason::uninitialized) ||
            !config.value().empty())
            return fault("the unknown config", absent);
    }
    if (gates) {
        for (const auto& [name, entry] : *gates) {
            const Value* value = entry.isObject() ? entry.asObject().find("value") : nullptr;
            // Only a JSON true counts. {"value": 1}, {"value": "true"} and an entry that is no
            // object are all expected to read as false.
            const bool expected = value && value->getIf<bool>() && *value->getIf<bool>();
            if (client.checkGateWithExposureLoggingDisabled(name) != expected)
                return fault("gate", name);
        }
    }
    if (configs) {
        for (const auto& [name, entry] : *configs) {
            const auto config = client.getExperimentWithExposureLoggingDisabled(name);
            const Object* value = objectIn(&entry, "value");
            // Whether "value" is an object decides the case. If it is, a rule id of another type
            // is expected as empty text and such a group name as absent. If it is not, the config
            // must look like one the answer does not name.
            const bool same =
                value ? config.evaluationReason() == reason && config.value() == *value &&
                            config.ruleID() == textIn(entry.asObject(), "rule_id").value_or("") &&
                            config.groupName() == textIn(entry.asObject(), "group_name")
                      : config.evaluationReason() == EvaluationReason::unrecognized && config.value().empty();
            if (!same || config.name() != name)
                return fault("config", name);
        }
    }
    if (layers) {
        for (const auto& [name, entry] : *layers) {
            const auto layer = client.getLayerWithExposureLoggingDisabled(name);
            const Object* value = objectIn(&entry, "value");
            bool same = layer.name() == name;
            if (value) {
                std::set<std::string> explicitParameters;
                const Value* names = entry.asObject().find("explicit_parameters");
                // Both arms yield one temporary array, which the range-for keeps alive. Members
                // that are not strings are passed over and the set folds repeats, so ["p", 3, "p"]
                // gives {"p"}.
                for (const auto& parameter :
                     names && names->isArray() ? names->asArray() : platform::coding::Array{})
                    if (const auto* text = parameter.getIf<std::string>())
                        explicitParameters.insert(*text);
                same = same && layer.evaluationReason() == reason && layer.value() == *value &&
                       layer.ruleID() == textIn(entry.asObject(), "rule_id").value_or("") &&
                       layer.allocatedExperimentName() ==
                           textIn(entry.asObject(), "allocated_experiment_name") &&
                       layer.explicitParameters() == explicitParameters;
            } else {
                same = same && layer.evaluationReason() == EvaluationReason::unrecognized &&
                       layer.value().empty();
            }
            if (!same)
                return fault("layer", name);
        }
    }
    return std::nullopt;
}

/// The options of every client here: no timers of its own, no events, the user's cache under
/// one fixed key, and no time-out unless the test's clock is moved (it never is).
StatsigOptions optionsWith(std::shared_ptr<MemoryStorage> storage, StorageType type, platform::Clock& clock) {
    StatsigOptions options;
    options.enableAutoValueUpdate = false;
    options.eventLoggingEnabled = false;
    options.overrideStableID = "device-1";
    options.storageProvider = std::move(storage);
    options.storageType = type;
    // One key whatever the user makes the place of the record known: it is the member "u" of the
    // shared entry, or the entry "u" in the multi-file layout.
    options.customCacheKey = [](const std::string&, const StatsigUser&) {
        return std::string(kUserCacheKey);
    };
    // Only the address is passed on, so the clock must outlive the client. The callers declare it
    // before the Started value, which is therefore destroyed first.
    options.clock = &clock;
    return options;
}

// The outer optional tells whether the completion ran, the inner one whether it brought an error.
// Outer set and inner empty is a success.
struct Started {
    std::shared_ptr<StatsigClient> client;
    /// Nothing when the start never completed.
    std::optional<std::optional<StatsigClientError>> outcome;
};

Started start(const StatsigOptions& options) {
    // Shared with the completion, which holds its own reference: one that comes after the wait
    // below has given up still writes to a live promise.
    auto promise = std::make_shared<std::promise<std::optional<StatsigClientError>>>();
    auto future = promise->get_future();
    StatsigUser user;
    user.userID = "user-1";
    Started started;
    started.client =
        StatsigClient::make("client-key", user, options, [promise](std::optional<StatsigClientError> error) {
            promise->set_value(std::move(error));
        });
    if (future.wait_for(kStartPatience) == std::future_status::ready)
        started.outcome = future.get();
    return started;
}

/// A client without a server reads the cache `storage` holds; `values` is what it should hold.
FuzzFault checkCacheReads(std::shared_ptr<MemoryStorage> storage, StorageType type, const Value* values,
                          const std::string& where) {
    // optionsWith sets no initialization URL, so this start has nothing to fetch from. Its error
    // is not looked at, only that the completion ran.
    platform::ManualClock clock;
    const auto started = start(optionsWith(std::move(storage), type, clock));
    if (!started.outcome)
        return where + ": the start without a server never completed";
    return checkReads(*started.client, values, EvaluationReason::cache, where);
}

} // namespace

FuzzFault fuzzFlagValues(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto tree = parseJSON(text);
    const Value* treeOrNull = tree ? &*tree : nullptr;

    // The bytes as the shared cache entry, whose members are the users' records.
    auto shared = std::make_shared<MemoryStorage>();
    shared->write(bytes, kCombinedCacheKey);
    // Walks entry, record and values in turn. {"u": {"values": {"feature_gates": {}}}} yields the
    // innermost pair of levels as an object; a break at any step yields null, for which defaults
    // are expected.
    const Value* sharedRecord = tree && tree->isObject() ? tree->asObject().find(kUserCacheKey) : nullptr;
    const Value* sharedValues =
        sharedRecord && sharedRecord->isObject() ? sharedRecord->asObject().find("values") : nullptr;
    if (auto fault = checkCacheReads(shared, StorageType::automatic, sharedValues, "shared cache entry"))
        return fault;

    // The bytes as the user's own record.
    auto own = std::make_shared<MemoryStorage>();
    own->write(bytes, kUserCacheKey);
    // Here the record is the whole entry, one level less than in the shared layout: {"values": {}}
    // already holds an answer.
    const Value* ownValues = tree && tree->isObject() ? tree->asObject().find("values") : nullptr;
    if (auto fault = checkCacheReads(own, StorageType::multiFile, ownValues, "own cache entry"))
        return fault;

    // The bytes as the server's answer.
    AnswerProtocol::setBody(bytes);
    // Starts empty, so what the reads below give cannot come from an earlier entry.
    auto storage = std::make_shared<MemoryStorage>();
    platform::ManualClock clock;
    auto options = optionsWith(storage, StorageType::automatic, clock);
    // The .invalid domain is reserved and does not resolve, so a request that missed the protocol
    // would fail instead of reaching a server.
    options.initializationURL = "https://flags.invalid";
    options.urlSession = AnswerProtocol::session();
    const auto started = start(options);
    if (!started.outcome)
        return "the start never completed";
    const bool isObject = tree && tree->isObject();
    const auto& error = *started.outcome;
    // Shape and outcome must agree both ways: an object with an error is a fault, and so is other
    // input that gives success or a code other than badResponse.
    if (isObject ? error.has_value()
                 : (!error || error->errorCode() != StatsigClientError::Code::badResponse))
        return "the start completed with " +
               (error ? "\"" + error->message() + "\"" : std::string("success")) + " for an answer that is " +
               (isObject ? "" : "not ") + "a JSON object";
    if (auto fault = checkReads(*started.client, treeOrNull, EvaluationReason::network, "answer"))
        return fault;
    if (!isObject)
        return std::nullopt;

    // After a restart, the answer reads back from the cache the client wrote; an answer JSON
    // cannot hold (a number past the double range) is not cached.
    const auto cached = storage->read(kCombinedCacheKey);
    bool writable = true;
    // The encoder is the judge of what can be cached. Only its EncodingError is an expected
    // outcome; another exception would leave the function.
    try {
        (void)platform::coding::JSONEncoder::write(*tree,
                                                   platform::coding::JSONEncoder::OutputFormatting::none);
    } catch (const platform::coding::EncodingError&) {
        writable = false;
    }
    if (!writable)
        return cached ? FuzzFault("an answer JSON cannot hold was cached") : std::nullopt;
    if (!cached)
        return "the answer was not cached";
    // Compared as trees because the stored text wraps the values in a record and may write their
    // numbers in another form.
    const auto cachedTree =
        parseJSON(std::string_view(reinterpret_cast<const char*>(cached->data()), cached->size()));
    const Value* cachedRecord =
        cachedTree && cachedTree->isObject() ? cachedTree->asObject().find(kUserCacheKey) : nullptr;
    const Value* cachedValues =
        cachedRecord && cachedRecord->isObject() ? cachedRecord->asObject().find("values") : nullptr;
    if (!cachedValues || !sameJSON(*cachedValues, *tree))
        return "the cached answer reads back as another answer";
    // The expected values come from the cached tree, not from the input, because checkReads
    // compares with == and the new client reads numbers in the form they were written in.
    return checkCacheReads(storage, StorageType::automatic, cachedValues, "cached answer");
}

} // namespace statsigtest
