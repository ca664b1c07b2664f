/*
 * Stores items, each offering its content as typed representations, and turns them into URLs,
 * strings or images on request. Reads by class match both the declared type and the held value
 * against the requested classes, while the text lookup by type sees the first item alone. The
 * pasteboard's reads and writes each hold one mutex for their whole body, and each clearing or
 * writing call raises the change count by one.
 */
#include "Platform/UI/Pasteboard/Pasteboard.h"

namespace platform::ui {

namespace {

// Whether a representation under `type` can be read as an object of `objectClass`.
bool represents(const PasteboardItem::Representation& representation, PasteboardClass objectClass) {
    // The declared type and the held value are checked separately because nothing ties them
    // together: `setString` files text under whatever type it is given, and text filed under PNG
    // must not be read as an image.
    switch (objectClass) {
    case PasteboardClass::url:
        return representation.type.conforms(UTType::url()) &&
               std::holds_alternative<URL>(representation.value);
    case PasteboardClass::string:
        return representation.type.conforms(UTType::plainText()) &&
               std::holds_alternative<std::string>(representation.value);
    case PasteboardClass::image:
        return representation.type.conforms(UTType::image()) &&
               std::holds_alternative<Image>(representation.value);
    }
    return false;
}

// The object `item` yields for `classes`: the first class that one of its representations fits.
std::optional<PasteboardObject> objectOf(const PasteboardItem& item,
                                         const std::vector<PasteboardClass>& classes) {
    // Classes form the outer loop, so the reader's order beats the writer's: a link stored as URL
    // then text yields the text for {string, url} and the URL for {url, string}.
    for (PasteboardClass objectClass : classes) {
        for (const auto& representation : item.representations) {
            if (represents(representation, objectClass)) {
                return representation.value;
            }
        }
    }
    return std::nullopt;
}

} // namespace

PasteboardClass pasteboardClassOf(const PasteboardObject& object) {
    if (std::holds_alternative<URL>(object)) {
        return PasteboardClass::url;
    }
    // The variant has three alternatives, so what is neither a URL nor a string is an image.
    return std::holds_alternative<std::string>(object) ? PasteboardClass::string : PasteboardClass::image;
}

PasteboardItem PasteboardItem::string(std::string text) {
    return {{{UTType::plainText(), std::move(text)}}};
}

PasteboardItem PasteboardItem::url(URL url, bool asStringToo) {
    PasteboardItem item;
    const UTType type = url.isFileURL() ? UTType::fileURL() : UTType::url();
    // Taken now because `url` is moved from on the next line.
    std::string address = url.absoluteString();
    item.representations.push_back({type, std::move(url)});
    if (asStringToo) {
        item.representations.push_back({UTType::plainText(), std::move(address)});
    }
    return item;
}

PasteboardItem PasteboardItem::image(Image image) {
    return {{{UTType::png(), std::move(image)}}};
}

const std::shared_ptr<Pasteboard>& Pasteboard::general() {
    static const auto pasteboard = std::make_shared<Pasteboard>();
    return pasteboard;
}

bool Pasteboard::canReadObjectForClasses(const std::vector<PasteboardClass>& classes,
                                         const std::optional<PasteboardReadingOptions>& options) const {
    (void)options;
    // `std::mutex` is not recursive, so code running under this lock must not call back into the
    // same pasteboard.
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
        if (objectOf(item, classes)) {
            return true;
        }
    }
    return false;
}

std::optional<std::vector<PasteboardObject>>
Pasteboard::readObjectsForClasses(const std::vector<PasteboardClass>& classes,
                                  const std::optional<PasteboardReadingOptions>& options) const {
    (void)options;
    std::lock_guard lock(mutex_);
    std::vector<PasteboardObject> objects;
    for (const auto& item : items_) {
        // Items that fit none of the classes are skipped, so a result's index need not be its
        // item's index.
        if (auto object = objectOf(item, classes)) {
            objects.push_back(std::move(*object));
        }
    }
    // When nothing matches this is an empty vector, not `nullopt`.
    return objects;
}

std::size_t Pasteboard::clearContents() {
    std::lock_guard lock(mutex_);
    items_.clear();
    // Read under the lock that covers the clearing, so the number belongs to this call even when
    // other threads write.
    return ++changeCount_;
}

bool Pasteboard::setString(std::string text, const UTType& type) {
    std::lock_guard lock(mutex_);
    // A representation needs an item to live in; with items present, the text joins the first one
    // and later items stay untouched.
    if (items_.empty()) {
        items_.emplace_back();
    }
    items_.front().representations.push_back({type, std::move(text)});
    ++changeCount_;
    return true;
}

std::optional<std::string> Pasteboard::stringForType(const UTType& type) const {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
        return std::nullopt;
    }
    for (const auto& representation : items_.front().representations) {
        // Needs the very same type, where reads by class accept conforming ones. A match that
        // holds a URL or an image is passed over and the search goes on.
        if (representation.type == type) {
            if (const auto* text = std::get_if<std::string>(&representation.value)) {
                return *text;
            }
        }
    }
    return std::nullopt;
}

void Pasteboard::writeItems(std::vector<PasteboardItem> items) {
    std::lock_guard lock(mutex_);
    for (auto& item : items) {
        items_.push_back(std::move(item));
    }
    // Counts calls, not items: writing three items adds one, and so does writing an empty list.
    ++changeCount_;
}

std::vector<PasteboardItem> Pasteboard::items() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so callers can walk it while other threads
    // change the pasteboard.
    return items_;
}

std::size_t Pasteboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

} // namespace platform::ui
