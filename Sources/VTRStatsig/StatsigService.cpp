/*
 * Owns the flag client's life: loads the persisted user, prepares the old cache, starts the client
 * once, and then feeds it user switches, exposures and events. Calls into the client that change
 * or log something run on one serial queue, while reads take the pointer from `client()` directly.
 * The URL session and storage provider must be set before `startIfNeeded`, which hands them over
 * in the client's options. `setStatsigUser` changes only the stored state and analytics;
 * `updateUser` then carries the stored user to the client. Work on the queue holds the service
 * weakly, so pending actions don't keep it alive.
 */
#include "VTRStatsig/StatsigService.h"

#include "Analytics/Analytics.h"
#include "AppGroupSharedData/AppGroupSharedData.h"
#include "BuildInfo/BuildInfo.h"
#include "FoundationToolbelt/ConvoraDefaults.h"
#include "Localization/CustomLocalizedStringKey.h"
#include "SharedSettings/BackendEnvironmentSetting.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Coding/JSONNumberFormat.h"
#include "Platform/Concurrency/Suspension.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

namespace vtr {

namespace statsig = platform::statsig;
namespace coding = platform::coding;

namespace {

// A variable that is set but empty counts as absent, so the callers' fallbacks cover both cases.
std::optional<std::string> environmentText(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

// Splits at commas, trims spaces and tabs, and drops blank items. For " a ,b" the first piece is "
// a ", whose first and last non-blank are both at index 1, giving length 1 - 1 + 1 = 1 and "a";
// the next piece gives "b".
std::vector<std::string> commaSeparated(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // With `<=` the text after a trailing comma is still visited as an empty piece and dropped.
    // The loop ends because `start` becomes size + 1 after the last piece; empty text makes one
    // pass and yields an empty list.
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        auto item = text.substr(start, end - start);
        const auto first = item.find_first_not_of(" \t");
        if (first != std::string::npos)
            items.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
        start = end + 1;
    }
    return items;
}

// Absent metadata becomes an empty object, so the client calls need no separate case. Appending
// without a check can't create duplicates, because the keys of a `std::map` are unique.
coding::Object metadataObject(const std::optional<std::map<std::string, std::string>>& metadata) {
    coding::Object object;
    if (metadata) {
        for (const auto& [key, value] : *metadata)
            object.appendUnchecked(key, coding::Value(value));
    }
    return object;
}

// Analytics takes custom fields as text, so booleans become "true" or "false" and numbers get
// their JSON form. The final `std::get<double>` relies on the value being a number once text and
// boolean are ruled out; a new alternative in the variant needs its own branch before it.
std::string customValueText(const statsig::CustomValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? "true" : "false";
    std::string number;
    coding::appendJSONNumber(number, std::get<double>(value));
    return number;
}

/// The client user as the logging layer's analytics take it.
StatsigUser analyticsUser(const statsig::StatsigUser& user) {
    StatsigUser converted;
    converted.userID = user.userID;
    converted.email = user.email;
    converted.ip = user.ip;
    converted.country = user.country;
    converted.locale = user.locale;
    converted.appVersion = user.appVersion;
    for (const auto& [key, value] : user.custom)
        converted.custom.emplace(key, customValueText(value));
    converted.privateAttributes = user.privateAttributes;
    converted.optOutNonSdkMetadata = user.optOutNonSdkMetadata;
    converted.customIDs = user.customIDs;
    converted.userAgent = user.userAgent;
    return converted;
}

// Copies just the fields that analytics keeps about the client; `didStartClient` calls it once the
// client's start has completed.
StatsigSDKMetadata analyticsMetadata(const statsig::StatsigMetadata& metadata) {
    StatsigSDKMetadata converted;
    converted.stableID = metadata.stableID;
    converted.sdkType = metadata.sdkType;
    converted.sdkVersion = metadata.sdkVersion;
    converted.sessionID = metadata.sessionID;
    return converted;
}

// Each environment maps to "production". The return after the switch covers a raw value without a
// case, so a new tier needs a case of its own or it is reported as production.
std::string environmentTier(const BackendEnvironment& environment) {
    switch (environment.rawCase()) {
    case BackendEnvironment::Case::production:
        return "production";
    }
    return "production";
}

} // namespace

// Read once and kept, so later changes to the environment variables have no effect in this
// process. A missing client key becomes an empty string, while a missing URL stays absent, which
// the client options can express.
const StatsigSettings& StatsigSettings::live() {
    static const StatsigSettings settings{
        .clientKey = environmentText("FERNE_FLAG_CLIENT_KEY").value_or(""),
        .baseURL = environmentText("FERNE_FLAG_SERVICE_URL"),
        .purgedConfigKeys = commaSeparated(environmentText("FERNE_FLAG_PURGED_CONFIG_KEYS").value_or("")),
    };
    return settings;
}

StatsigService::Environment StatsigService::Environment::live() {
    Environment environment;
    environment.settings = StatsigSettings::live();
    environment.userDefaults = convoraSuiteUserDefaults("StatsigService");
    environment.standardDefaults = platform::UserDefaults::standard();
    // Wrapped in a function so that the device id is resolved at the start and not while the
    // environment is being built.
    environment.stableID = [] { return Container::appGroupSharedData()()->deviceId().rawValue; };
    environment.clientUserFacts = [] { return ClientUserFacts::live(); };
    environment.isRunningForUnitTests = BuildInfo::isRunningForUnitTests;
    environment.makeClient = [](std::string clientKey, statsig::StatsigUser user,
                                statsig::StatsigOptions options, statsig::StatsigCompletion completion) {
        return statsig::StatsigClient::make(std::move(clientKey), std::move(user), std::move(options),
                                            std::move(completion));
    };
    return environment;
}

// Static, so all instances of the service share one queue and their actions run in a single order.
platform::SerialQueue& StatsigService::queue() {
    // Lives for the whole process: a client's late answer may still be handed to it while
    // static objects are being destroyed at exit.
    static auto* queue = new platform::SerialQueue("com.veltra.chat.StatsigService");
    return *queue;
}

// `userDefaults_` is copied from `environment_`, which must therefore stay declared before it.
// `clientUserFacts` is called without a check, so a custom environment has to supply it;
// `makeClient` is likewise required by the start body.
StatsigService::StatsigService(Environment environment)
    : environment_(std::move(environment)), userDefaults_(environment_.userDefaults) {
    auto serviceUser = StatsigServiceUser::load(userDefaults_);
    auto user = makeClientUser(serviceUser, environment_.clientUserFacts());
    // The client user and the service user it was built from are stored as one bundle, so a reader
    // under the lock can't see one without its match.
    userBundle_.store(UserBundle{std::move(user), std::move(serviceUser)});
}

// The session is read once, at the start, and copied into the client's options. A session stored
// later would never reach the client, hence the refusal.
void StatsigService::useURLSession(std::shared_ptr<platform::URLSession> session) {
    if (didStart()) {
        statsigLog().assertionFailure("URL session should be configured before the service is started");
        return;
    }
    urlSession_.store(std::move(session));
}

void StatsigService::useStorageProvider(std::shared_ptr<StatsigServiceStorageProvider> storageProvider) {
    if (didStart()) {
        statsigLog().assertionFailure("Storage provider should be configured before the service is started");
        return;
    }
    storageProvider_.store(std::move(storageProvider));
}

bool StatsigService::didStart() const {
    return didStart_.load();
}

// The order matters: the purge edits the old cache entry before the client can load it and before
// the start body moves it to a storage provider, where the purge doesn't look.
void StatsigService::startIfNeeded() {
    // Runs on every call, even after the start, until the marker is set. A failure is logged and
    // the start goes on; the marker stays unset, so the next call tries again.
    if (environment_.standardDefaults) {
        try {
            purgeProblematicDynamicConfigsIfNeeded(*environment_.standardDefaults,
                                                   environment_.settings.purgedConfigKeys);
        } catch (...) {
            statsigLog().error("Error purging configs from Statsig cache",
                               {.error = LoggedError(std::current_exception())});
        }
    }
    // Test and set under one lock: the first caller gets false and goes on, while later ones get
    // true and return. A caller that returns here may do so while another thread is still in the
    // start body, so `client()` can still be null for it.
    if (didStart_.withLock([](bool& started) { return std::exchange(started, true); }))
        return;

    // User and session are captured now; a user set after this point reaches the client through
    // `updateUser`.
    const auto bundle = userBundle_.load();
    auto session = urlSession_.load();
    if (!environment_.isRunningForUnitTests)
        statsigLog().assertThat(session != nullptr, "URL session must be set before Statsig is initialized");

    // Resolved here, not on the queue: the caller may be building an entry of the container, whose
    // lock a queue thread resolving the device id would wait for while the caller waits for it.
    const auto stableID = environment_.stableID ? environment_.stableID() : std::string();

    if (queue().isCurrent()) {
        // Waiting for the queue from the queue would never return.
        statsigLog().assertionFailure("startIfNeeded() called on the Statsig service queue; starting inline");
        runStartBody(bundle, std::move(session), stableID);
        return;
    }
    // Capturing by reference is fine because `sync` doesn't return until the body has run, so the
    // locals outlive their use.
    queue().sync([&] { runStartBody(bundle, std::move(session), stableID); });
}

// Must run on the service queue. The client's completion queues its follow-up there, and only the
// serial order guarantees that `client_` is stored before that follow-up reads it.
void StatsigService::runStartBody(const UserBundle& bundle, std::shared_ptr<platform::URLSession> session,
                                  const std::string& stableID) {
    auto options = makeOptions(environment_.settings, stableID);
    options.clock = environment_.clock;

    if (auto provider = storageProvider_.load()) {
        options.storageProvider = std::make_shared<StatsigStorageProviderAdapter>(provider);
        auto& standard = environment_.standardDefaults;
        // The move happens at most once per stored entry: after a successful write the old entry
        // is removed, so later starts find nothing here.
        if (auto data = standard ? standard->dataForKey(localStorageKey) : std::nullopt) {
            statsigLog().info("Performing 1 time migration of " + std::to_string(data->size()) +
                              " bytes of Statsig data from UserDefaults to StorageProvider");
            try {
                // Write first, remove second. If the write throws, the old entry is still in place
                // and the next process start can try the move again.
                provider->write(*data, storageProviderCacheKey);
                standard->removeObjectForKey(localStorageKey);
            } catch (...) {
                statsigLog().error("Failed to migrate Statsig data from UserDefaults to StorageProvider",
                                   {.error = LoggedError(std::current_exception())});
                // The provider is dropped for this run after a failed move, so the client doesn't
                // start on a provider that lacks the old data.
                options.storageProvider = nullptr;
            }
        }
    }
    // Without a session the option keeps what `makeOptions` left in it.
    if (session)
        options.urlSession = std::move(session);

    // Weak, because the service owns the client: a strong pointer held by the client's completion
    // could keep both alive.
    std::weak_ptr<StatsigService> weakService = weak_from_this();
    auto client =
        environment_.makeClient(environment_.settings.clientKey, bundle.user, std::move(options),
                                [weakService](std::optional<statsig::StatsigClientError> error) {
                                    if (error)
                                        statsigLog().error("Failed to start Statsig SDK: " + error->message(),
                                                           {.error = LoggedError(*error)});
                                    // On the service queue the start body has stored the client by then.
                                    queue().dispatch([weakService, error = std::move(error)] {
                                        if (auto service = weakService.lock())
                                            didStartClient(weakService, service->client(), error);
                                    });
                                });
    // From here on reads reach the client. Until this line they get null and answer with defaults,
    // even though `didStart()` is already true.
    client_.store(std::move(client));
}

// Runs on the service queue once the client reports the end of its start. The error was logged by
// the completion and isn't looked at here, so a failed start also sets up the exposure queue and
// the analytics metadata.
void StatsigService::didStartClient(const std::weak_ptr<StatsigService>& weakService,
                                    const ClientPointer& client, std::optional<statsig::StatsigClientError>) {
    auto service = weakService.lock();
    if (!service || !client)
        return;
    service->manualExperimentExposureQueue_.configure(client);
    Analytics::setStatsigMetadata(analyticsMetadata(client->metadata()));
}

std::shared_ptr<statsig::StatsigClient> StatsigService::client() const {
    return client_.load();
}

std::optional<StatsigServiceUser> StatsigService::serviceUser() const {
    return userBundle_.withLock([](const UserBundle& bundle) { return bundle.serviceUser; });
}

statsig::StatsigUser StatsigService::user() const {
    return userBundle_.withLock([](const UserBundle& bundle) { return bundle.user; });
}

// The new state is built before the lock is taken, and the lock covers the swap alone. Memory
// changes first, then analytics, then the persisted copy, which the next process loads in the
// constructor.
void StatsigService::setStatsigUser(const std::optional<StatsigServiceUser>& serviceUser) {
    auto user = makeClientUser(serviceUser, environment_.clientUserFacts());
    // Converted before `user` is moved into the bundle on the next line; afterwards `user` would
    // be left in a moved-from state.
    auto analytics = analyticsUser(user);
    UserBundle replaced{std::move(user), serviceUser};
    // The bundle it replaces is released outside the lock.
    userBundle_.withLock([&](UserBundle& bundle) { std::swap(bundle, replaced); });
    Analytics::setStatsigUser(std::move(analytics));
    if (serviceUser)
        serviceUser->save(userDefaults_);
    else
        StatsigServiceUser::removeStored(userDefaults_);
}

// Takes a snapshot of the current user, waits for the client to switch on the service queue, and
// turns a recorded failure into an exception. A user set while this waits isn't part of the switch
// and needs another call.
platform::Awaitable<void> StatsigService::updateUser() {
    auto user = this->user();
    // Shared between the coroutine and the client's completion, which may run on another thread;
    // the lock guards the value and the shared pointer keeps it alive for both.
    auto failure = std::make_shared<platform::Locked<std::optional<std::string>>>();
    std::weak_ptr<StatsigService> weakService = weak_from_this();
    auto park = [weakService, user = std::move(user), failure](const platform::Resumption& resumption) {
        queue().dispatch([weakService, user, failure, resumption] {
            auto service = weakService.lock();
            auto client = service ? service->client() : nullptr;
            // Both a destroyed service and a client not yet made end up here. The failure is
            // stored before the resumption, since the coroutine reads it as soon as it continues.
            if (!client) {
                failure->store(std::string("The Statsig client has not been started"));
                resumption.resume();
                return;
            }
            // Each path through this closure must resume exactly once. Leaving out the resumption
            // on one of them would leave the awaiting caller suspended for good.
            client->updateUser(user, [failure, resumption](std::optional<statsig::StatsigClientError> error) {
                if (error)
                    failure->store(error->message());
                resumption.resume();
            });
        });
    };
    // A checked continuation: cancellation of the awaiting task does not end the wait.
    co_await platform::suspend(std::move(park), nullptr);
    if (auto message = failure->load())
        throw StatsigServiceError::updateUserFailed(std::move(*message));
}

// Returns at once. If the service is gone or there is no client when the queue reaches the action,
// the action is dropped without a report; it isn't kept for a later start.
void StatsigService::onClient(std::function<void(statsig::StatsigClient&)> action) {
    std::weak_ptr<StatsigService> weakService = weak_from_this();
    queue().dispatch([weakService, action = std::move(action)] {
        auto service = weakService.lock();
        if (auto client = service ? service->client() : nullptr)
            action(*client);
    });
}

void StatsigService::manuallyLogExposure(const statsig::Layer& layer, const std::string& parameterName) {
    // Copies the layer and the name, because the action runs after the caller has returned and its
    // references may have ended.
    onClient([layer, parameterName](statsig::StatsigClient& client) {
        client.manuallyLogLayerParameterExposure(layer, parameterName);
    });
}

// The metadata is converted on the calling thread, so the queued action owns its data. As with
// exposures, an event logged before the client exists is dropped by `onClient`.
void StatsigService::logEvent(const std::string& eventName,
                              const std::optional<std::map<std::string, std::string>>& metadata,
                              const std::optional<statsig::StatsigUser>& user) {
    onClient([eventName, object = metadataObject(metadata), user](statsig::StatsigClient& client) {
        client.logEvent(eventName, object, user);
    });
}

void StatsigService::logEvent(const std::string& eventName, const std::string& value,
                              const std::optional<std::map<std::string, std::string>>& metadata,
                              const std::optional<statsig::StatsigUser>& user) {
    onClient([eventName, value, object = metadataObject(metadata), user](statsig::StatsigClient& client) {
        client.logEvent(eventName, value, object, user);
    });
}

// The number is passed on as a double, not as text, so the client receives it as a numeric value.
void StatsigService::logEvent(const std::string& eventName, double value,
                              const std::optional<std::map<std::string, std::string>>& metadata,
                              const std::optional<statsig::StatsigUser>& user) {
    onClient([eventName, value, object = metadataObject(metadata), user](statsig::StatsigClient& client) {
        client.logEvent(eventName, value, object, user);
    });
}

// Initialisation is bounded to 10 seconds, and values refresh every 300 seconds, which is five
// minutes. Flag fetches and event uploads share one base URL. The start body adds clock, storage
// provider and session to the returned copy, so changes here also affect the per-user clients.
statsig::StatsigOptions StatsigService::makeOptions(const StatsigSettings& settings,
                                                    const std::string& stableID) {
    statsig::StatsigOptions options;
    options.initTimeout = std::chrono::seconds(10);
    options.enableAutoValueUpdate = true;
    options.autoValueUpdateInterval = std::chrono::seconds(300);
    options.overrideStableID = stableID;
    options.environment = statsig::StatsigEnvironment{
        .tier = environmentTier(SettingBackendEnvironmentProvider().backendEnvironment()), .parameters = {}};
    options.initializationURL = settings.baseURL;
    options.eventLoggingURL = settings.baseURL;
    options.eventLoggingEnabled = true;
    options.storageType = statsig::StorageType::automatic;
    return options;
}

// Resolves the device id from the container on the calling thread, so it shouldn't be called from
// the service queue while another thread builds a container entry and waits for that queue.
statsig::StatsigOptions StatsigService::makeOptions() {
    return makeOptions(StatsigSettings::live(), Container::appGroupSharedData()()->deviceId().rawValue);
}

// Walks the cache as user key, then "dynamic_configs", then config key. With the key list ["a"],
// {"u1":{"dynamic_configs":{"a":1,"b":2}}} becomes {"u1":{"dynamic_configs":{"b":2}}}.
void StatsigService::purgeProblematicDynamicConfigsIfNeeded(platform::UserDefaults& defaults,
                                                            const std::vector<std::string>& configKeys) {
    if (defaults.boolForKey(purgeMarkerKey))
        return;
    auto data = defaults.dataForKey(localStorageKey);
    if (!data)
        return;
    auto tree = coding::JSONDecoder().parse(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    // Points into `tree`, so the erasures below change the tree that is encoded later. JSON whose
    // top level isn't an object is left alone and the marker stays unset.
    auto* entries = tree.getIf<coding::Object>();
    if (!entries)
        return;

    bool changed = false;
    for (auto& [userKey, entry] : *entries) {
        auto* values = entry.getIf<coding::Object>();
        auto* configs = values ? values->find("dynamic_configs") : nullptr;
        auto* configObject = configs ? configs->getIf<coding::Object>() : nullptr;
        // An entry without a config object, such as one of another shape, is skipped so that the
        // remaining users are still handled.
        if (!configObject)
            continue;
        for (const auto& configKey : configKeys) {
            if (configObject->erase(configKey))
                changed = true;
        }
    }
    // The entry is rewritten only when something was erased, so an unaffected cache keeps its
    // exact bytes.
    if (changed) {
        auto json = coding::JSONEncoder::write(tree, coding::JSONEncoder::OutputFormatting::none);
        statsigLog().info("Removing cached values as part of statsig_clear_20240920");
        defaults.set(platform::PropertyListValue(platform::PropertyListValue::Data(json.begin(), json.end())),
                     localStorageKey);
    }
    // Set last, so an exception while parsing or writing leaves the purge to be tried again. It is
    // also set when no key matched: keys added to the list afterwards aren't purged where the
    // marker already stands.
    defaults.set(platform::PropertyListValue(true), purgeMarkerKey);
}

// The client's message is inserted as an argument of the localized text, so the surrounding
// sentence can be translated while the message stays as received.
std::string StatsigServiceError::description() const {
    return localized(CustomLocalizedStringKey::interpolated(
        "Failed to update user data. Please try again.\nError: ", message_));
}

// The service must be owned by a shared pointer, as `make_shared` does here: `weak_from_this()`
// would otherwise be empty, and queued actions and user switches would find no service.
const platform::Factory<StatsigService>& Container::statsigService() {
    static const platform::Factory<StatsigService> factory("statsigService", platform::Scope::singleton,
                                                           [] { return std::make_shared<StatsigService>(); });
    return factory;
}

} // namespace vtr
