/*
 * Copies audio tracks into a composition and runs export sessions that write to freshly named
 * temporary files. The two coroutines treat failure differently: the audio copy hands errors to a
 * callback and ends normally, while the export turns them into the Error type declared in the
 * header. The anonymous helpers only supply the text of those errors.
 */
#include "Toolbelt/AVAssetExporting.h"

#include "CoreToolbelt/ErrorClassification.h"
#include "FoundationToolbelt/AsyncFileOperations.h"

#include "Platform/Foundation/UUID.h"
#include "Platform/UniformTypeIdentifiers/UTType.h"

namespace vtr {

using namespace platform::avfoundation;

namespace {

// Rethrows the stored exception to learn its type, so the pointer must not be null;
// errorDescription checks this first. The platform error is tried first, so that its own
// description is used rather than what().
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::Error& platformError) {
        return platformError.description();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string statusText(AssetExportSession::Status status) {
    switch (status) {
    case AssetExportSession::Status::unknown:
        return "unknown";
    case AssetExportSession::Status::waiting:
        return "waiting";
    case AssetExportSession::Status::exporting:
        return "exporting";
    case AssetExportSession::Status::completed:
        return "completed";
    case AssetExportSession::Status::failed:
        return "failed";
    case AssetExportSession::Status::cancelled:
        return "cancelled";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn about a missing case.
    return "unknown";
}

} // namespace

std::string AVAssetExporting::Error::errorDescription() const {
    switch (case_) {
    case Case::failed:
        return underlying_ ? "Export failed: " + describe(underlying_) : "Export failed with unknown error";
    case Case::unexpectedState:
        // The status has meaning in this case alone; the other factories pass a value-initialized
        // one.
        return "Export finished in unexpected state: " + statusText(status_);
    case Case::cannotCreateSession:
        return "Cannot create AVAssetExportSession";
    case Case::cancelled:
        return "Export cancelled";
    }
    return {};
}

platform::Awaitable<void> AVAssetExporting::copyAudioTracks(std::shared_ptr<const Asset> source,
                                                            std::shared_ptr<MutableComposition> destination,
                                                            CMTime duration,
                                                            std::function<void(std::exception_ptr)> onError) {
    std::vector<std::shared_ptr<AssetTrack>> tracks;
    std::exception_ptr loadFailure;
    try {
        tracks = co_await source->loadTracks(MediaType::audio);
    } catch (...) {
        loadFailure = std::current_exception();
    }
    if (loadFailure) {
        if (onError)
            onError(loadFailure);
        co_return;
    }
    // A source without audio gives an empty list, so nothing is added and onError is not called.
    for (const auto& track : tracks) {
        auto added = destination->addMutableTrack(MediaType::audio, invalidTrackID);
        if (!added)
            continue;
        try {
            // Both the source range and the insertion point start at zero, so the copied tracks
            // run side by side instead of one after another.
            added->insertTimeRange(CMTimeRange{CMTime::zero(), duration}, *track, CMTime::zero());
        } catch (...) {
            if (onError)
                onError(std::current_exception());
            co_return;
        }
    }
}

platform::URL AVAssetExporting::outputURL(const std::string& fileType) {
    // An identifier with no known type and a type with no extension both end up as "mov";
    // "public.mpeg-4" gives a name such as UUID.mp4.
    auto type = platform::UTType::withIdentifier(fileType);
    auto extension = type ? type->preferredFilenameExtension() : std::nullopt;
    return platform::FileManager::defaultManager().temporaryDirectory().appendingPathComponent(
        platform::UUID().uuidString() + "." + extension.value_or("mov"));
}

platform::Awaitable<platform::URL> AVAssetExporting::exportComposition(
    std::shared_ptr<const Asset> composition, std::shared_ptr<const VideoComposition> videoComposition,
    std::string presetName, std::string fileType, bool optimizeForNetworkUse, SessionMaker makeSession) {
    // The maker runs before a URL is chosen or a file touched, so a null session fails without
    // side effects.
    auto session = makeSession(composition, presetName);
    if (!session)
        throw Error::cannotCreateSession();
    const platform::URL url = outputURL(fileType);
    // Only platform errors are swallowed here; any other exception leaves the coroutine before the
    // export starts.
    try {
        co_await removeItemAsync(platform::FileManager::defaultManager(), url);
    } catch (const platform::Error&) {
        // Normally nothing is there to remove.
    }
    // The session's properties have to be in place before exportTo starts the work.
    session->videoComposition = std::move(videoComposition);
    session->shouldOptimizeForNetworkUse = optimizeForNetworkUse;
    std::exception_ptr failure;
    try {
        co_await session->exportTo(url, fileType);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Cancellation is told apart first and drops the underlying error, so callers can
        // distinguish it from a real failure, which keeps its cause.
        if (isTaskOrURLCancellation(failure))
            throw Error::cancelled();
        throw Error::failed(failure);
    }
    co_return url;
}

} // namespace vtr
