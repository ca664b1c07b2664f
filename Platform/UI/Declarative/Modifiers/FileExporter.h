/*
 * Ties a save dialog to a bool binding. Each evaluation of the body builds a `present` closure
 * over the current document and settings, and hands it to the content's change and disappear
 * hooks. The closure asks the shared exporter to present or dismiss, and the id it gets back lives
 * in a session kept in the node's state, so closures from different evaluations agree on whether a
 * dialog is up.
 */
#pragma once

#include "Platform/UI/Declarative/Core/AnyView.h"
#include "Platform/UI/Declarative/Core/Node.h"
#include "Platform/UI/Declarative/Core/State.h"
#include "Platform/UI/Declarative/Modifiers/Lifecycle.h"
#include "Platform/UI/Declarative/Views/CustomView.h"
#include "Platform/UI/Panels/FileExporter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui::declarative {

/// The view `fileExporter` wraps its content in; its node keeps the export it shows.
template <FileDocument Document>
struct FileExporterView {
    struct Session {
        // Id of the dialog on show, empty when there is none; it guards against presenting twice
        // and names what to dismiss.
        std::optional<std::uint64_t> shown;
    };

    AnyView content;
    Binding<bool> isPresented;
    std::optional<Document> document;
    UTType contentType;
    std::optional<std::string> defaultFilename;
    std::function<void(const FileExportOutcome&)> onCompletion;

    AnyView body(ViewContext& context) const {
        auto session = context.state(std::make_shared<Session>()).get();
        auto present = [session, isPresented = isPresented, document = document, contentType = contentType,
                        defaultFilename = defaultFilename, onCompletion = onCompletion](bool wanted) {
            auto& exporter = FileExporter::shared();
            if (!wanted) {
                if (session->shown) {
                    exporter.dismiss(*session->shown);
                    session->shown.reset();
                }
                return;
            }
            // A true flag with no document shows nothing and leaves the flag as it is. A dialog
            // already up keeps the contents it was presented with.
            if (session->shown || !document) {
                return;
            }
            session->shown =
                exporter.present({document->fileContents(), contentType, defaultFilename},
                                 [session, isPresented, onCompletion](const FileExportOutcome& outcome) {
                                     // Cleared before the callback and the flag change, so the
                                     // `present(false)` that follows from the flag finds no id and
                                     // doesn't dismiss an export that has already ended.
                                     session->shown.reset();
                                     if (onCompletion) {
                                         onCompletion(outcome);
                                     }
                                     isPresented.set(false);
                                 });
        };
        return content
            .onChange<bool>(
                isPresented.get(), [present](const bool&, const bool& now) { present(now); }, true)
            .onDisappear([present] { present(false); });
    }
};

/// Shows the system's save dialog for `document` while `isPresented` is true, and takes it away when
/// the flag turns false or the view leaves. When the user ends the export, `onCompletion` hears the
/// outcome and the flag is set false.
template <FileDocument Document>
AnyView fileExporter(AnyView content, Binding<bool> isPresented, std::optional<Document> document,
                     UTType contentType, std::optional<std::string> defaultFilename,
                     std::function<void(const FileExportOutcome&)> onCompletion) {
    return AnyView(FileExporterView<Document>{std::move(content), std::move(isPresented), std::move(document),
                                              std::move(contentType), std::move(defaultFilename),
                                              std::move(onCompletion)});
}

} // namespace platform::ui::declarative
