#pragma once

#include "Settings/SettingKey.h"

#include "Platform/Combine/PassthroughSubject.h"

#include <memory>
#include <variant>

namespace vtr {

/// A view's hold on a setting: the value through the key's binding, and a backing object that
/// signals before every change of the stored value so that the view is drawn again.
template <typename Value>
class ViewSetting {
public:
    /// Observes the key from creation; its will-change signal goes out on the thread that changed
    /// the value. The observation holds it weakly, so releasing it ends the signals.
    class BackingObject : public std::enable_shared_from_this<BackingObject> {
    public:
        static std::shared_ptr<BackingObject> make(const SettingKey<Value>& key) {
            auto object = std::shared_ptr<BackingObject>(new BackingObject);
            std::weak_ptr<BackingObject> weak = object;
            object->observation = key.observableStore.observe(key.key, [weak] {
                if (auto backing = weak.lock())
                    backing->objectWillChange.send(std::monostate());
            });
            return object;
        }

        /// The observable object's will-change signal.
        platform::combine::PassthroughSubject<std::monostate> objectWillChange;
        std::unique_ptr<ObservableUserDefaults::Observation> observation;

    private:
        BackingObject() = default;
    };

    explicit ViewSetting(const SettingKey<Value>& key)
        : binding_(key.binding), backingObject_(BackingObject::make(key)) {}

    Value value() const { return binding_.get(); }
    void setValue(Value value) const { binding_.set(std::move(value)); }
    const std::shared_ptr<BackingObject>& backingObject() const { return backingObject_; }

private:
    SettingBinding<Value> binding_;
    std::shared_ptr<BackingObject> backingObject_;
};

} // namespace vtr
