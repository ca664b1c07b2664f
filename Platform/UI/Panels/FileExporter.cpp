/*
 * Holds at most one pending export with its completion, numbering presentations from 1. Saving,
 * failing and cancelling share one path, which clears the export and then reports the outcome.
 * Dismissing or replacing an export drops its completion uncalled.
 */
#include "Platform/UI/Panels/FileExporter.h"

#include "Platform/UI/Application/MainThread.h"

#include <utility>

namespace platform::ui {

FileExporter& FileExporter::shared() {
    static FileExporter exporter;
    return exporter;
}

std::uint64_t FileExporter::present(Request request, Completion completion) {
    preconditionMainThread();
    current_ = std::move(request);
    completion_ = std::move(completion);
    currentID_ = nextID_++;
    return currentID_;
}

void FileExporter::dismiss(std::uint64_t id) {
    preconditionMainThread();
    // A late dismissal can't hit a newer export: once exports 1 and 2 were presented, `dismiss(1)`
    // leaves 2 showing.
    if (current_ && id == currentID_) {
        current_.reset();
        completion_ = nullptr;
    }
}

void FileExporter::save(URL destination) {
    finish({std::move(destination), nullptr});
}

void FileExporter::fail(std::exception_ptr error) {
    finish({std::nullopt, std::move(error)});
}

void FileExporter::cancel() {
    finish({std::nullopt, std::make_exception_ptr(UserCancelled())});
}

void FileExporter::finish(const FileExportOutcome& outcome) {
    preconditionMainThread();
    // An outcome arriving after the export ended is ignored.
    if (!current_) {
        return;
    }
    current_.reset();
    // The completion may present the next export: take it out first.
    auto completion = std::exchange(completion_, nullptr);
    if (completion) {
        completion(outcome);
    }
}

} // namespace platform::ui
