/*
 * Feeds log records, evaluations and assertion failures into the shared crash-reporting client as
 * breadcrumbs, tags and events. An ordinary record goes straight from `log` to a breadcrumb, while
 * an assertion failure must first pass a random draw and two filter lists. `setUser` keeps the
 * user here as well as in the client, because `reportAssertionFailure` rebuilds it with the
 * record's overrides. The stored user and the filter lists are process-wide, shared by all logger
 * instances whatever their names, and reached through locks.
 */
#include "VTRSentry/SentryLogger.h"

#include "VTRDiagnosticsRecord/AttributeJSON.h"
#include "VTRDiagnosticsRecord/DiagnosticsFlags.h"

#include "Platform/Foundation/Locked.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <random>
#include <set>
#include <string_view>

namespace vtr {

namespace crashreporting = platform::crashreporting;

namespace {

struct SentryUser {
    std::optional<LogUserIdentity> userIdentity;
    Attributes attributes;
};

// Allocated once and never freed, so a log call made while static objects are being destroyed
// still finds it. The lock and the filter below are kept the same way.
platform::Locked<std::optional<SentryUser>>& storedUser() {
    static auto* user = new platform::Locked<std::optional<SentryUser>>;
    return *user;
}

// Held across both steps of `setUser`. The stored user's own lock covers only the first step, so
// without this one two callers could leave one user stored here and the other in the client.
std::mutex& setUserLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

/// The two lists of the assertion filter config, each read at its first use.
struct AssertionFilter {
    std::optional<std::set<std::string>> events;
    std::optional<std::set<std::string>> substrings;
};

platform::Locked<AssertionFilter>& assertionFilter() {
    static auto* filter = new platform::Locked<AssertionFilter>;
    return *filter;
}

std::set<std::string> disallowed(const char* parameter,
                                 std::optional<std::set<std::string>> AssertionFilter::*list) {
    // The list is copied out, so callers walk it without holding the lock, and the flag service
    // below is called with the lock free. A list that was read and found empty still counts as
    // kept and is not fetched again.
    if (auto kept = assertionFilter().withLock([&](AssertionFilter& filter) { return filter.*list; }))
        return *kept;
    auto texts =
        Container::diagnosticsFlags()()->strings("convora-ios-sentry-logger-assertion-filter", parameter);
    std::set<std::string> read(texts.begin(), texts.end());
    // Two first reports at once may both read; the first stored list is the one kept.
    return assertionFilter().withLock([&](AssertionFilter& filter) {
        if (!(filter.*list))
            filter.*list = std::move(read);
        return *(filter.*list);
    });
}

crashreporting::Level breadcrumbLevel(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return crashreporting::Level::debug;
    case LogLevel::info:
        return crashreporting::Level::info;
    case LogLevel::notice:
    case LogLevel::warn:
        return crashreporting::Level::warning;
    case LogLevel::error:
        return crashreporting::Level::error;
    case LogLevel::critical:
        return crashreporting::Level::fatal;
    }
    // A level that matches no case is treated as info.
    return crashreporting::Level::info;
}

/// The user data of breadcrumbs: the record's identity override and additional attributes only.
void addBreadcrumbUserData(crashreporting::Data& data, const std::optional<LogUserIdentity>& identity,
                           const std::optional<Attributes>& additional) {
    if (identity && identity->id)
        data.insert_or_assign("user_id", *identity->id);
    if (identity && identity->accountID)
        data.insert_or_assign("account_id", *identity->accountID);
    // The "user." prefix keeps these apart from the record's own attributes: "plan" becomes
    // "user.plan".
    if (additional)
        for (const auto& [key, value] : *additional)
            data.insert_or_assign("user." + key, value.description());
}

// Sets only the keys it is given; a tag from an earlier call whose key is missing now is not
// removed. `setTag` takes the value before the key.
void setGlobalTags(const Attributes& attributes) {
    crashreporting::CrashReportingClient::shared().configureScope([&](crashreporting::Scope& scope) {
        for (const auto& [key, value] : attributes)
            scope.setTag(value.description(), key);
    });
}

} // namespace

bool SentryLogger::shouldEnable() {
    return !Container::diagnosticsFlags()()->gate("convora-ios-disable-sentry-logger");
}

void SentryLogger::setUpLogging(const Attributes& attributes) {
    setGlobalTags(attributes);
}

void SentryLogger::updateGlobalAttributes(const Attributes& attributes) {
    setGlobalTags(attributes);
}

// Layers the user data: stored attributes first, additional ones over them, the account of the
// identity in force last. With stored {plan: a, account_id: 1}, additional {plan: b} and an
// override that has no account, the data is {plan: b} under the override's id.
std::optional<crashreporting::User> SentryLogger::clientUser(
    const std::optional<LogUserIdentity>& storedIdentity, const std::optional<Attributes>& storedAttributes,
    const std::optional<LogUserIdentity>& identityOverride, const std::optional<Attributes>& additional) {
    Attributes data;
    // A stored identity without stored attributes does not count here: if there is also no
    // override and nothing additional, the result is nothing.
    if (storedAttributes)
        data = *storedAttributes;
    else if (!identityOverride && !additional)
        return std::nullopt;
    if (additional)
        for (const auto& [key, value] : *additional)
            data.insert_or_assign(key, value);
    // The override replaces the stored identity whole, not field by field, so an override without
    // an id gives a user without an id even when the stored identity has one.
    const auto& identity = identityOverride ? identityOverride : storedIdentity;
    // "account_id" may speak only for the identity in force; one that came in with the attributes
    // is overwritten, or erased when that identity has no account.
    if (identity && identity->accountID)
        data.insert_or_assign("account_id", *identity->accountID);
    else
        data.erase("account_id");
    return crashreporting::User{identity ? identity->id : std::nullopt, attributesJSON(data)};
}

void SentryLogger::setUser(const std::optional<LogUserIdentity>& userIdentity, const Attributes& attributes) {
    std::lock_guard lock(setUserLock());
    storedUser().store(SentryUser{userIdentity, attributes});
    crashreporting::CrashReportingClient::shared().setUser(
        clientUser(userIdentity, attributes, std::nullopt, std::nullopt));
}

std::string SentryLogger::tagName(const std::string& name) {
    // The order matters where prefixes overlap: "convora-ios-" stands before "convora-", so
    // "convora-ios-dark" gives "dark" and not "ios-dark". Only one prefix is removed, so
    // "convora_ios_x" gives "ios_x".
    for (const std::string_view prefix : {"convora-ios-", "convora-", "convora_", "ios-", "ios_"})
        if (name.starts_with(prefix))
            return name.substr(prefix.size());
    return name;
}

void SentryLogger::setFeatureFlagEvaluated(const FeatureFlagEvaluation& evaluation) {
    const std::string value = evaluation.flagValue ? "true" : "false";
    crashreporting::Breadcrumb breadcrumb{.level = crashreporting::Level::info,
                                          .category = "feature-flag",
                                          .message = evaluation.flagName + ": " + value,
                                          .data = {{"service_id", evaluation.serviceID}}};
    addBreadcrumbUserData(breadcrumb.data, evaluation.userIdentityOverride,
                          evaluation.additionalUserAttributes);
    auto& client = crashreporting::CrashReportingClient::shared();
    client.addBreadcrumb(std::move(breadcrumb));
    // The tag holds just the latest value, while the breadcrumb records this one evaluation under
    // the full flag name. Names that differ only in their prefix share a tag: "ios-x" and
    // "convora-x" both set "z.flag.x".
    client.configureScope(
        [&](crashreporting::Scope& scope) { scope.setTag(value, "z.flag." + tagName(evaluation.flagName)); });
}

void SentryLogger::setExperimentLayerValueEvaluated(const ExperimentLayerValueEvaluation& evaluation) {
    const auto text = evaluation.value.description();
    const auto& layerName = evaluation.layerName;
    const auto& key = evaluation.key;
    crashreporting::Breadcrumb breadcrumb{.level = crashreporting::Level::info,
                                          .category = "experiment-layer",
                                          .message = layerName + "." + key + ": " + text,
                                          .data = {{"layer_name", layerName}, {"key", key}, {"value", text}}};
    addBreadcrumbUserData(breadcrumb.data, evaluation.userIdentityOverride,
                          evaluation.additionalUserAttributes);
    auto& client = crashreporting::CrashReportingClient::shared();
    client.addBreadcrumb(std::move(breadcrumb));
    client.configureScope([&](crashreporting::Scope& scope) {
        // Only the layer name is shortened: layer "convora_home" with key "ios-size" sets
        // "z.layer.home.ios-size".
        scope.setTag(text, "z.layer." + tagName(layerName) + "." + key);
    });
}

void SentryLogger::log(const LogRecord& record) {
    // "[<file>:<line> (<function>)]: <message>", made in one allocation: this runs for every record.
    const auto& location = record.sourceLocation;
    // A 64-bit integer needs at most 20 characters with its sign, so `to_chars` has room and its
    // error code is not checked.
    std::array<char, 24> line{};
    const auto lineEnd = std::to_chars(line.data(), line.data() + line.size(), location.line).ptr;
    const std::string_view lineText(line.data(), static_cast<std::size_t>(lineEnd - line.data()));
    const std::string_view pieces[] = {"[",  location.file,     ":",    lineText,
                                       " (", location.function, ")]: ", record.message};
    std::size_t length = 0;
    for (const auto piece : pieces)
        length += piece.size();
    std::string message(length, '\0');
    auto* out = message.data();
    for (const auto piece : pieces)
        out = std::copy(piece.begin(), piece.end(), out);
    crashreporting::Breadcrumb breadcrumb{.level = breadcrumbLevel(record.level),
                                          .category = std::string(name_.view()),
                                          .message = std::move(message),
                                          .timestamp = record.date};
    // This assignment replaces the whole data, so it has to come before "error" and the user data,
    // which then win over attributes of the same name.
    if (record.attributes)
        breadcrumb.data = attributesJSON(*record.attributes);
    if (record.error)
        breadcrumb.data.insert_or_assign("error", record.error->description());
    addBreadcrumbUserData(breadcrumb.data, record.userIdentityOverride, record.additionalUserAttributes);
    crashreporting::CrashReportingClient::shared().addBreadcrumb(std::move(breadcrumb));
}

void SentryLogger::reportAssertionFailure(const LogRecord& record) {
    auto& flags = *Container::diagnosticsFlags()();
    const double rate = flags.number("convora-ios-sentry-logger-sample-rate", "assertion_sample_rate", 1.0);
    // One generator per thread, seeded at that thread's first report, so drawing needs no lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    // 53 random bits: a uniform double in [0, 1).
    const double draw = static_cast<double>(generator() >> 11) * 0x1.0p-53;
    // The draw is always below 1, so a rate of 1 keeps every report and a rate of 0 keeps none.
    // The negated form also drops the report when the rate is NaN, since comparisons with NaN are
    // false.
    if (!(draw < rate))
        return;

    const auto& location = record.sourceLocation;
    const auto text = "Assertion Failure (" + location.file + ":" + std::to_string(location.line) + " " +
                      location.function + ") " + record.message;
    // The whole text is compared, file and line included, so an entry stops matching once the
    // assertion moves to another line.
    if (disallowed("disallowed_events", &AssertionFilter::events).contains(text))
        return;
    // An empty entry is found in every text and would drop every report.
    for (const auto& part : disallowed("disallowed_event_substrings", &AssertionFilter::substrings))
        if (text.find(part) != std::string::npos)
            return;

    crashreporting::Event event{
        .level = crashreporting::Level::error, .message = text, .logger = std::string(name_.view())};
    if (record.attributes)
        event.extra = attributesJSON(*record.attributes);
    if (record.error)
        event.extra.insert_or_assign("error", record.error->description());
    // Loaded in one step, so the identity and the attributes come from the same `setUser` call.
    const auto stored = storedUser().load();
    auto user = clientUser(stored ? stored->userIdentity : std::nullopt,
                           stored ? std::optional(stored->attributes) : std::nullopt,
                           record.userIdentityOverride, record.additionalUserAttributes);
    // The user goes in through the scope passed with this capture, not through the client's
    // `setUser`, because the overrides belong to this record alone.
    crashreporting::CrashReportingClient::shared().capture(
        std::move(event), [&](crashreporting::Scope& scope) { scope.setUser(user); });
}

void SentryLogger::resetForTesting() {
    // Clears only what is kept here; the client's user and tags stay as they were set.
    assertionFilter().store(AssertionFilter());
    storedUser().store(std::nullopt);
}

} // namespace vtr
