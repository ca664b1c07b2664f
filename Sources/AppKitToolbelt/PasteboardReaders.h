#pragma once

#include "CoreToolbelt/UnfairLock.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Pasteboard/Pasteboard.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtr {

/// One typed part of a pasteboard read: it names the class of objects it wants, keeps those offered
/// to it, and afterwards hands what it kept to its consumer on the main queue.
class PasteboardReader {
public:
    virtual ~PasteboardReader() = default;

    /// The class this reader asks the pasteboard for.
    virtual platform::ui::PasteboardClass objectType() const = 0;
    /// Keeps `object` if it is of this reader's class; true when kept. Callable from any thread.
    virtual bool read(const platform::ui::PasteboardObject& object) = 0;
    /// Hands the kept objects to the consumer, on the main queue.
    virtual platform::Awaitable<void> process() = 0;
};

namespace detail {
template <typename Object>
constexpr platform::ui::PasteboardClass pasteboardClass();
template <>
constexpr platform::ui::PasteboardClass pasteboardClass<platform::URL>() {
    return platform::ui::PasteboardClass::url;
}
template <>
constexpr platform::ui::PasteboardClass pasteboardClass<std::string>() {
    return platform::ui::PasteboardClass::string;
}
template <>
constexpr platform::ui::PasteboardClass pasteboardClass<platform::ui::Image>() {
    return platform::ui::PasteboardClass::image;
}
} // namespace detail

/// A reader of `Object`s (`platform::URL`, `std::string` or `platform::ui::Image`) that gives its
/// consumer everything it kept. Copies share one collection and its lock. Processing does not empty
/// the collection: a second `process()` delivers the same objects again.
template <typename Object>
class StandardPasteboardReader final : public PasteboardReader {
public:
    /// Runs on the main queue with the kept objects; never with none.
    using Process = std::function<platform::Awaitable<void>(std::vector<Object>)>;

    explicit StandardPasteboardReader(Process process) : process_(std::move(process)) {}

    platform::ui::PasteboardClass objectType() const override { return detail::pasteboardClass<Object>(); }

    bool read(const platform::ui::PasteboardObject& object) override {
        const auto* typed = std::get_if<Object>(&object);
        if (!typed) {
            return false;
        }
        objects_.withLock([&](std::vector<Object>& objects) { objects.push_back(*typed); });
        return true;
    }

    platform::Awaitable<void> process() override {
        // Named, not temporaries: g++ 12 can destroy temporaries of a co_await expression twice.
        auto onMain = [objects = objects_, consumer = process_]() -> platform::Awaitable<void> {
            auto kept = objects.value();
            if (kept.empty() || !consumer) {
                co_return;
            }
            co_await consumer(std::move(kept));
        };
        auto task = platform::Task<>::spawn(platform::MainQueue::shared(), std::move(onMain));
        co_await task.value();
    }

private:
    OSAllocatedUnfairLock<std::vector<Object>> objects_;
    Process process_;
};

/// Reads `pasteboard` with `readers`: asks for each reader's class in reader order (a class named
/// twice is asked for twice, and the order ranks an item's representations), offers every object
/// read to every reader, then lets the readers process one after another. Nothing is read or
/// processed when the pasteboard holds nothing of the classes asked for.
platform::Awaitable<void> read(const platform::ui::Pasteboard& pasteboard,
                               std::vector<std::shared_ptr<PasteboardReader>> readers,
                               std::optional<platform::ui::PasteboardReadingOptions> options = std::nullopt);

/// Empties `pasteboard` and, when `text` is given, leaves it there as plain text.
void setString(platform::ui::Pasteboard& pasteboard, const std::optional<std::string>& text);

} // namespace vtr
