#pragma once

#include "ViewToolbelt/Modifiers/ViewHelpers.h"

#include "Platform/UI/Declarative/Modifiers/FileExporter.h"

#include <concepts>
#include <exception>
#include <functional>
#include <optional>

namespace vtr {

/// A document the file exporter can offer: comparable, identified, with bytes to save, the type it
/// is saved as and a URL whose last component is the suggested file name.
template <typename D>
concept ShareableFileDocument = std::equality_comparable<D> && platform::ui::FileDocument<D> &&
    requires(const D& document) {
    document.id();
    { D::contentType() } -> std::convertible_to<platform::UTType>;
    { document.fileURL() } -> std::convertible_to<platform::URL>;
};

/// Shows the file exporter while `file` holds a document; closing it, by finishing or cancelling,
/// empties `file`. `onCompletion` hears each finished export: no error on success, the error
/// otherwise (a cancellation too).
template <ShareableFileDocument Document>
struct PlatformAgnosticFileExporterModifier {
    platform::ui::declarative::Binding<std::optional<Document>> file;
    std::function<void(std::exception_ptr)> onCompletion;

    platform::ui::declarative::AnyView body(platform::ui::declarative::AnyView content) const {
        const auto document = file.get();
        std::optional<std::string> name;
        if (document) {
            name = document->fileURL().lastPathComponent();
        }
        return platform::ui::declarative::fileExporter<Document>(
            std::move(content), isNotNil(file), document, Document::contentType(), std::move(name),
            [onCompletion = onCompletion](const platform::ui::FileExportOutcome& outcome) {
                if (onCompletion) {
                    onCompletion(outcome.error);
                }
            });
    }
};

/// `view` with the file exporter of `file` attached.
template <ShareableFileDocument Document>
platform::ui::declarative::AnyView
platformAgnosticFileExporter(const platform::ui::declarative::AnyView& view,
                             platform::ui::declarative::Binding<std::optional<Document>> file,
                             std::function<void(std::exception_ptr)> onCompletion = nullptr) {
    return view.modifier(
        PlatformAgnosticFileExporterModifier<Document>{std::move(file), std::move(onCompletion)});
}

} // namespace vtr
