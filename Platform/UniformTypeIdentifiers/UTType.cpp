/*
 * Answers questions about uniform types from one constant table in which each row names its
 * parent. Lookups scan that table by identifier: withIdentifier() uses the scan to refuse unlisted
 * names, while fixed factories such as png() skip it and rely on their literals being listed.
 * Conformance follows parent names from row to row, so a UTType stores nothing but its identifier
 * string.
 */
#include "Platform/UniformTypeIdentifiers/UTType.h"

namespace platform {

namespace {

struct Known {
    std::string_view identifier;
    std::string_view parent; // empty at the top
    std::string_view extension;
};

// A parent must itself be a row here, except at the top: a misspelt one would end the conformance
// walk early and lose the types above it.
constexpr Known known[] = {
    {"public.item", "", ""},
    {"public.data", "public.item", ""},
    {"public.content", "public.data", ""},
    {"public.text", "public.content", ""},
    {"public.plain-text", "public.text", "txt"},
    {"public.utf8-plain-text", "public.plain-text", "txt"},
    {"public.html", "public.text", "html"},
    {"public.json", "public.text", "json"},
    {"public.url", "public.data", ""},
    {"public.file-url", "public.url", ""},
    {"public.image", "public.content", ""},
    {"public.png", "public.image", "png"},
    {"public.jpeg", "public.image", "jpeg"},
    {"public.audiovisual-content", "public.content", ""},
    {"public.movie", "public.audiovisual-content", ""},
    {"com.apple.quicktime-movie", "public.movie", "mov"},
    {"public.mpeg-4", "public.movie", "mp4"},
    {"public.audio", "public.audiovisual-content", ""},
    {"public.mpeg-4-audio", "public.audio", "m4a"},
};

const Known* find(std::string_view identifier) {
    for (const auto& entry : known) {
        if (entry.identifier == identifier)
            return &entry;
    }
    return nullptr;
}

} // namespace

std::optional<UTType> UTType::withIdentifier(std::string_view identifier) {
    if (find(identifier) == nullptr)
        return std::nullopt;
    return UTType(std::string(identifier));
}

UTType UTType::data() {
    return UTType("public.data");
}
UTType UTType::text() {
    return UTType("public.text");
}
UTType UTType::plainText() {
    return UTType("public.plain-text");
}
UTType UTType::url() {
    return UTType("public.url");
}
UTType UTType::fileURL() {
    return UTType("public.file-url");
}
UTType UTType::image() {
    return UTType("public.image");
}
UTType UTType::png() {
    return UTType("public.png");
}
UTType UTType::quickTimeMovie() {
    return UTType("com.apple.quicktime-movie");
}
UTType UTType::mpeg4Movie() {
    return UTType("public.mpeg-4");
}
UTType UTType::mpeg4Audio() {
    return UTType("public.mpeg-4-audio");
}

std::optional<std::string> UTType::preferredFilenameExtension() const {
    const Known* entry = find(identifier_);
    // The extension is not inherited from a parent, which is why public.utf8-plain-text repeats
    // "txt".
    if (entry == nullptr || entry->extension.empty())
        return std::nullopt;
    return std::string(entry->extension);
}

bool UTType::conforms(const UTType& other) const {
    // For public.png the walk visits public.png, public.image, public.content, public.data and
    // public.item, so it conforms to public.data but not to public.text. The top row's parent
    // finds no row, which ends the loop.
    for (const Known* entry = find(identifier_); entry != nullptr; entry = find(entry->parent)) {
        if (entry->identifier == other.identifier_)
            return true;
    }
    return false;
}

} // namespace platform
