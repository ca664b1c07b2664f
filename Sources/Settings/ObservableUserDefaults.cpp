/*
 * Ties the observation of one store key to an object's lifetime.
 */
#include "Settings/ObservableUserDefaults.h"

#include "Settings/SettingsLog.h"

namespace vtr {

KVOTrampoline::KVOTrampoline(platform::UserDefaults store, std::string key, std::function<void()> didChange)
    : store_(std::move(store)), key_(std::move(key)),
      didChange_(std::make_shared<const std::function<void()>>(std::move(didChange))) {
    settingsLog().assertThat(key_.find('.') == std::string::npos,
                             [&] { return "KVOTrampoline cannot observe key with dot: " + key_; });
    // The closure holds the shared callback and not `this`, so a notification already under way
    // does not depend on the trampoline still existing.
    registration_ =
        store_.addObserver(key_, [didChange = didChange_](const std::string&) { (*didChange)(); });
}

KVOTrampoline::~KVOTrampoline() {
    store_.removeObserver(registration_);
}

} // namespace vtr
