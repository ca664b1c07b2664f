/*
 * Lets tests read back what the program reported. Log records come from the process-wide recorder,
 * and analytics from a sink that turns events into text lines and keeps copies of messages. Both
 * stores outlive a single test, so a test that compares whole lists has to clear them first.
 * `blocking` runs an asynchronous body to its end, so its result or exception can be checked in
 * plain test code, and `token` builds unsigned input for code that reads JWT claims.
 */
#pragma once

#include "Analytics/Analytics.h"
#include "Analytics/AnalyticsService.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/IdentityService/JWT.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace authtest {

/// A JWT with the given body (JSON text) and a fixed header and signature.
inline std::string token(const std::string& bodyJSON) {
    // Header and body are encoded here, while the third part is fixed text that does not depend on
    // the body. Such a token therefore suits code that reads claims, not code that verifies the
    // signature.
    auto part = [](const std::string& text) {
        return platform::identity::base64URLEncoded(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    return part(R"({"alg":"RS256","typ":"JWT"})") + "." + part(bodyJSON) + ".c2lnbmF0dXJl";
}

/// "level text [error]" of each record on the log `name` since the last clear.
inline std::vector<std::string> records(const char* name) {
    std::vector<std::string> lines;
    for (const auto& entry : vtr::testhooks::programRecorder()->entriesOn(name)) {
        std::string line = std::string(vtr::rawValue(entry.level)) + " " + entry.text;
        // Records without an error get no brackets, so an expected line is then just "info Request
        // to ...".
        if (entry.error)
            line += " [" + *entry.error + "]";
        lines.push_back(line);
    }
    return lines;
}

/// Fails for every record (text, error, attributes) that holds one of `secrets`.
inline void expectNoRecordHolds(std::initializer_list<std::string> secrets) {
    for (const auto& entry : vtr::testhooks::programRecorder()->entries()) {
        // The parts are joined with newlines so that a secret cannot match by accident across the
        // border of two fields.
        std::string all = entry.text + "\n" + entry.error.value_or("");
        if (entry.attributes)
            for (const auto& [key, value] : *entry.attributes)
                all += "\n" + key + "=" + value.description();
        // An empty secret would be found at position 0 and fail for every record. With no records
        // at all the check passes, so it says something only after the traffic has been logged.
        for (const auto& secret : secrets)
            EXPECT_EQ(all.find(secret), std::string::npos) << "a record holds " << secret << ":\n" << all;
    }
}

template <typename F>
auto blocking(F body) {
    // The body is moved into the spawned task, but what it captures by reference stays alive
    // because the caller waits here.
    return platform::spawn(std::move(body)).blockingValue();
}

} // namespace authtest

namespace authtest {

/// The analytics of the program: named events as "<key> <property>=<value> ..." and schema
/// messages as copies (`messages<T>()`), and both in order as lines (`sequence()`, a message as
/// "<type> <short debug text>"). The sink is handed to analytics once per process, on first use.
class RecordedAnalytics final : public vtr::UnstructuredAnalyticsService,
                                public vtr::ProtobufAnalyticsService {
public:
    static RecordedAnalytics& shared() {
        // A function-local static is initialised once even when several threads arrive together,
        // so `configure` runs a single time and the returned reference stays valid.
        static const auto sink = [] {
            auto made = std::make_shared<RecordedAnalytics>();
            vtr::Analytics::configure({made});
            return made;
        }();
        return *sink;
    }

    void start() override {}
    // Only the last properties argument reaches the line; the identity and the first properties
    // are dropped.
    void track(const vtr::AnalyticsEvent& event, const std::optional<vtr::AnalyticsUserIdentity>&,
               const std::optional<vtr::AnalyticsProperties>&,
               const std::optional<vtr::AnalyticsProperties>& properties,
               const vtr::SourceLocation&) override {
        std::string line = event.key();
        if (properties)
            for (const auto& [key, value] : *properties)
                line += " " + key + "=" + value.description();
        std::lock_guard lock(mutex_);
        // Copy first, move second: in the other order `sequence_` would receive a moved-from
        // string.
        sequence_.push_back(line);
        lines_.push_back(std::move(line));
    }
    void setStatsigMetadata(const std::optional<vtr::StatsigSDKMetadata>&) override {}
    void setStatsigUser(const vtr::StatsigUser&) override {}
    void track(const google::protobuf::Message& message, const std::optional<vtr::AnalyticsUserIdentity>&,
               const std::optional<vtr::AnalyticsProperties>&, const vtr::SourceLocation&) override {
        // `New()` makes an empty message of the same concrete type, which is what lets
        // `messages<T>()` find it by `dynamic_cast` after the caller's message is gone.
        std::shared_ptr<google::protobuf::Message> copy(message.New());
        copy->CopyFrom(message);
        std::lock_guard lock(mutex_);
        // Keeps what follows the last dot: "a.b.Event" becomes "Event". Without a dot, `npos + 1`
        // wraps to 0 and the whole name stays.
        sequence_.push_back(message.GetTypeName().substr(message.GetTypeName().rfind('.') + 1) + " " +
                            message.ShortDebugString());
        messages_.push_back(std::move(copy));
    }
    // The number is dropped and the call forwarded, so the event is recorded once, as if it had no
    // value.
    void track(const vtr::AnalyticsEvent& event, double,
               const std::optional<vtr::AnalyticsUserIdentity>& identity,
               const std::optional<vtr::AnalyticsProperties>& user,
               const std::optional<vtr::AnalyticsProperties>& properties,
               const vtr::SourceLocation& site) override {
        track(event, identity, user, properties, site);
    }
    void track(const vtr::AnalyticsEvent& event, const std::string&,
               const std::optional<vtr::AnalyticsUserIdentity>& identity,
               const std::optional<vtr::AnalyticsProperties>& user,
               const std::optional<vtr::AnalyticsProperties>& properties,
               const vtr::SourceLocation& site) override {
        track(event, identity, user, properties, site);
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> sequence() const {
        std::lock_guard lock(mutex_);
        return sequence_;
    }
    /// The messages of type T, in order.
    template <typename T>
    std::vector<T> messages() const {
        std::lock_guard lock(mutex_);
        std::vector<T> found;
        for (const auto& message : messages_)
            if (const auto* typed = dynamic_cast<const T*>(message.get()))
                found.push_back(*typed);
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
        sequence_.clear();
        messages_.clear();
    }

private:
    // Guards the three lists below. It is not recursive, so a method that holds it must not call
    // another one that locks.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> sequence_;
    std::vector<std::shared_ptr<google::protobuf::Message>> messages_;
};

} // namespace authtest
