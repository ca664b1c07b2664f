#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// A uniform type: an identifier such as "public.plain-text", the types it conforms to, and its
/// preferred file-name extension. The types known are those the system names (text, URLs, data,
/// images, audio and movies); an unknown identifier makes no type.
class UTType {
public:
    static std::optional<UTType> withIdentifier(std::string_view identifier);

    static UTType data();
    static UTType text();
    static UTType plainText();
    static UTType url();
    static UTType fileURL();
    static UTType image();
    static UTType png();
    static UTType quickTimeMovie();
    static UTType mpeg4Movie();
    static UTType mpeg4Audio();

    const std::string& identifier() const { return identifier_; }
    /// Nullopt for a type without one (text, data).
    std::optional<std::string> preferredFilenameExtension() const;
    /// True for the type itself and every type above it.
    bool conforms(const UTType& other) const;

    friend bool operator==(const UTType&, const UTType&) = default;

private:
    explicit UTType(std::string identifier) : identifier_(std::move(identifier)) {}
    std::string identifier_;
};

} // namespace platform
