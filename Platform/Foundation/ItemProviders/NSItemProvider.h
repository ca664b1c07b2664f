#pragma once

#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

/// Text with attributes; only its characters are read here.
struct NSAttributedString {
    std::string string;
};

/// An object of a class the system does not convert.
struct NSUnknownObject {};

/// The carrier of a dragged, dropped or pasted item: representations under uniform type
/// identifiers, each loaded through a completion that the provider calls once, on a queue of its
/// own.
class NSItemProvider {
public:
    using Data = std::vector<std::uint8_t>;
    /// What `loadItem` delivers.
    using Item = std::variant<std::string, NSAttributedString, URL, Data, NSUnknownObject>;

    virtual ~NSItemProvider() = default;

    /// The type identifiers registered, in their registered order.
    virtual std::vector<std::string> registeredTypeIdentifiers() const = 0;
    /// Whether a URL object can be loaded.
    virtual bool canLoadURLObject() const = 0;
    virtual void loadURLObject(std::function<void(std::optional<URL>, std::exception_ptr)> completion) = 0;
    /// The item under a type identifier (no options).
    virtual void loadItem(const std::string& typeIdentifier,
                          std::function<void(std::optional<Item>, std::exception_ptr)> completion) = 0;
    /// A file of the representation, not opened in place; it is removed once the completion returns.
    virtual void
    loadFileRepresentation(const std::string& typeIdentifier,
                           std::function<void(std::optional<URL>, std::exception_ptr)> completion) = 0;
};

} // namespace platform
