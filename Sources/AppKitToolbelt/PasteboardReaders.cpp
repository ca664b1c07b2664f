/*
 * Runs a pasteboard read in two passes: all readers collect from all objects before the first
 * consumer runs.
 */
#include "AppKitToolbelt/PasteboardReaders.h"

namespace vtr {

// The readers are taken by value, so the coroutine keeps them alive while it waits on their
// consumers.
platform::Awaitable<void> read(const platform::ui::Pasteboard& pasteboard,
                               std::vector<std::shared_ptr<PasteboardReader>> readers,
                               std::optional<platform::ui::PasteboardReadingOptions> options) {
    std::vector<platform::ui::PasteboardClass> classes;
    classes.reserve(readers.size());
    for (const auto& reader : readers) {
        classes.push_back(reader->objectType());
    }
    if (!pasteboard.canReadObjectForClasses(classes, options)) {
        co_return;
    }
    auto objects = pasteboard.readObjectsForClasses(classes, options);
    if (!objects) {
        co_return;
    }
    for (const auto& object : *objects) {
        // A reader that keeps an object does not claim it: with two string readers, one string is
        // kept by both.
        for (const auto& reader : readers) {
            reader->read(object);
        }
    }
    for (const auto& reader : readers) {
        co_await reader->process();
    }
}

void setString(platform::ui::Pasteboard& pasteboard, const std::optional<std::string>& text) {
    pasteboard.clearContents();
    if (text) {
        pasteboard.setString(*text, platform::UTType::plainText());
    }
}

} // namespace vtr
