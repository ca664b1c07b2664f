#pragma once

#include "Platform/Foundation/URL.h"
#include "Platform/UI/Graphics/Image.h"
#include "Platform/UniformTypeIdentifiers/UTType.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform::ui {

/// The classes a pasteboard can make objects of.
enum class PasteboardClass { url, string, image };

/// One object read from a pasteboard: a URL, a string or an image.
using PasteboardObject = std::variant<URL, std::string, Image>;

/// The class an object read from a pasteboard is of.
PasteboardClass pasteboardClassOf(const PasteboardObject& object);

/// Options of one read, by key (the platform's reading option names); none means no options.
using PasteboardReadingOptions = std::map<std::string, bool>;

/// One item on a pasteboard: the same content under one or more types, in the order the writer
/// gave them.
struct PasteboardItem {
    struct Representation {
        UTType type;
        PasteboardObject value;
    };
    std::vector<Representation> representations;

    /// An item holding `text` as plain text.
    static PasteboardItem string(std::string text);
    /// An item holding `url` as a URL (a file URL for a file), and, unless `asStringToo` is false,
    /// its address as plain text beside it, as a copied link is.
    static PasteboardItem url(URL url, bool asStringToo = true);
    static PasteboardItem image(Image image);
};

/// A pasteboard of items, each readable as the classes its representations allow: a URL from a URL
/// type, a string from plain text, an image from an image type. Readers ask for a list of classes;
/// each item yields one object, of the first class in the list that can represent it.
///
/// Safe to use from any thread (a paste reads it off the main thread). The read calls are virtual
/// so that tests can watch them.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    /// The pasteboard copy and paste go through.
    static const std::shared_ptr<Pasteboard>& general();

    /// Whether any item can be read as one of `classes`.
    virtual bool canReadObjectForClasses(const std::vector<PasteboardClass>& classes,
                                         const std::optional<PasteboardReadingOptions>& options) const;
    /// One object per item that can be read as one of `classes`, in item order; none when the read
    /// fails.
    virtual std::optional<std::vector<PasteboardObject>>
    readObjectsForClasses(const std::vector<PasteboardClass>& classes,
                          const std::optional<PasteboardReadingOptions>& options) const;

    /// Empties the pasteboard; returns the new change count.
    std::size_t clearContents();
    /// Adds `text` under `type` to the first item (making one when empty).
    bool setString(std::string text, const UTType& type);
    /// The first item's text under `type`, if it has one.
    std::optional<std::string> stringForType(const UTType& type) const;
    /// Adds items after those already there.
    void writeItems(std::vector<PasteboardItem> items);

    std::vector<PasteboardItem> items() const;
    std::size_t changeCount() const;

private:
    mutable std::mutex mutex_;
    std::vector<PasteboardItem> items_;
    std::size_t changeCount_ = 0;
};

} // namespace platform::ui
