#pragma once

#include "Platform/Foundation/URL.h"
#include "Platform/UniformTypeIdentifiers/UTType.h"

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

/// A document the system can save: its bytes.
template <typename D>
concept FileDocument = requires(const D& document) {
    { document.fileContents() } -> std::convertible_to<std::vector<std::uint8_t>>;
};

/// What one export came to: where it was saved, or the error that stopped it (a cancellation
/// included, as `FileExporter::UserCancelled`).
struct FileExportOutcome {
    std::optional<URL> savedTo;
    std::exception_ptr error;
};

/// The system's save dialog for documents. One export is shown at a time; a new one replaces it
/// without an outcome. The user's side is `save`, `fail` and `cancel`, each of which ends the
/// export with its outcome. Nothing is written anywhere: the dialog keeps the request for whoever
/// looks. Main thread only.
class FileExporter {
public:
    struct Request {
        std::vector<std::uint8_t> contents;
        UTType contentType;
        std::optional<std::string> defaultFilename;
    };
    struct UserCancelled : std::exception {
        const char* what() const noexcept override { return "The user cancelled the export."; }
    };
    using Completion = std::function<void(const FileExportOutcome&)>;

    static FileExporter& shared();

    /// Shows the dialog for `request`; returns the export's number.
    std::uint64_t present(Request request, Completion completion);
    /// Takes the dialog of export `id` away without an outcome (its presenter no longer wants it).
    void dismiss(std::uint64_t id);

    /// The export shown, if any.
    const std::optional<Request>& current() const { return current_; }

    void save(URL destination);
    void fail(std::exception_ptr error);
    void cancel();

private:
    void finish(const FileExportOutcome& outcome);

    std::optional<Request> current_;
    std::uint64_t currentID_ = 0;
    std::uint64_t nextID_ = 1;
    Completion completion_;
};

} // namespace platform::ui
