/*
 * Makes lower-case UUID texts and keeps one as the current foreground interval's identifier.
 * Resigning stores the time; becoming active measures from it and swaps in a new text after a long
 * enough gap. A swap replaces the shared pointer, not the text, so a reader still holding the old
 * one sees no change.
 */
#include "VTRLogging/ForegroundIntervalID.h"

#include "Platform/AppKit/Application.h"
#include "Platform/Foundation/UUID.h"

#include <algorithm>
#include <cctype>

namespace vtr {

std::string lowercaseUUIDString() {
    auto text = platform::UUID().uuidString();
    // `std::tolower` is undefined for negative values other than EOF, hence the unsigned
    // parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

DefaultForegroundIntervalID::DefaultForegroundIntervalID(
    platform::NotificationCenter& notificationCenter,
    std::shared_ptr<const CurrentDateProvider> currentDateProvider)
    : currentDateProvider_(std::move(currentDateProvider)),
      currentValue_(std::make_shared<const std::string>(lowercaseUUIDString())) {
    using platform::appkit::Application;
    // The callbacks capture a bare `this`, so the object owns their tokens.
    tokens_.push_back(notificationCenter.addObserver(Application::willResignActiveNotification, nullptr,
                                                     [this](const auto&) { resignedActive(); }));
    tokens_.push_back(notificationCenter.addObserver(Application::didBecomeActiveNotification, nullptr,
                                                     [this](const auto&) { becameActive(); }));
}

std::string DefaultForegroundIntervalID::currentValue() const {
    return *currentValue_.load();
}

std::shared_ptr<const std::string> DefaultForegroundIntervalID::sharedCurrentValue() const {
    return currentValue_.load();
}

void DefaultForegroundIntervalID::resignedActive() {
    lastResignActive_ = currentDateProvider_->currentDate();
}

void DefaultForegroundIntervalID::becameActive() {
    // The resign time is kept: a second activation measures from it again.
    if (!lastResignActive_)
        return;
    // The limit is inclusive: 599 seconds away keeps the identifier, 600 replaces it.
    if (currentDateProvider_->currentDate().timeIntervalSince(*lastResignActive_) >= minIntervalBetweenResets)
        currentValue_.store(std::make_shared<const std::string>(lowercaseUUIDString()));
}

namespace Container {

const platform::Factory<std::string>& appSessionID() {
    // The local static is initialised once even when threads race, so callers share one factory.
    static const platform::Factory<std::string> factory("appSessionID", platform::Scope::singleton, [] {
        return std::make_shared<std::string>(lowercaseUUIDString());
    });
    return factory;
}

const platform::Factory<ForegroundIntervalID>& foregroundIntervalID() {
    static const platform::Factory<ForegroundIntervalID> factory(
        "foregroundIntervalID", platform::Scope::singleton,
        [] { return std::make_shared<DefaultForegroundIntervalID>(); });
    return factory;
}

} // namespace Container
} // namespace vtr
