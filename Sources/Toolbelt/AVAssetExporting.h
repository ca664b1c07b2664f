#pragma once

#include "Platform/AVFoundation/AVFoundation.h"
#include "Platform/Foundation/Error.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vtr {

/// Copies audio into compositions and exports compositions to temporary files.
struct AVAssetExporting {
    AVAssetExporting() = delete;

    /// Why an export failed.
    class Error : public platform::Error {
    public:
        enum class Case { failed, unexpectedState, cannotCreateSession, cancelled };

        /// The export stopped with `underlying`, or with no error given.
        static Error failed(std::exception_ptr underlying) {
            return Error(Case::failed, std::move(underlying), {});
        }
        static Error unexpectedState(platform::avfoundation::AssetExportSession::Status status) {
            return Error(Case::unexpectedState, nullptr, status);
        }
        static Error cannotCreateSession() { return Error(Case::cannotCreateSession, nullptr, {}); }
        static Error cancelled() { return Error(Case::cancelled, nullptr, {}); }

        Case errorCase() const { return case_; }
        const std::exception_ptr& underlying() const { return underlying_; }

        /// The user-facing text ("Export failed: ...", "Export cancelled", ...).
        std::string errorDescription() const;
        std::string description() const override { return errorDescription(); }
        std::string domain() const override { return "Toolbelt.AVAssetExporting.Error"; }
        long code() const override { return static_cast<long>(case_); }

    private:
        Error(Case errorCase, std::exception_ptr underlying,
              platform::avfoundation::AssetExportSession::Status status)
            : case_(errorCase), underlying_(std::move(underlying)), status_(status) {}
        Case case_;
        std::exception_ptr underlying_;
        platform::avfoundation::AssetExportSession::Status status_;
    };

    using SessionMaker = std::function<std::shared_ptr<platform::avfoundation::AssetExportSession>(
        std::shared_ptr<const platform::avfoundation::Asset>, const std::string& presetName)>;

    /// Copies the first `duration` of every audio track of `source` into new audio tracks of
    /// `destination`, in order. A track the composition refuses is skipped. A failure to load the
    /// tracks, or the first failed insertion (which stops the copy; tracks added stay), goes to
    /// `onError`, never to the caller.
    static platform::Awaitable<void>
    copyAudioTracks(std::shared_ptr<const platform::avfoundation::Asset> source,
                    std::shared_ptr<platform::avfoundation::MutableComposition> destination,
                    platform::avfoundation::CMTime duration,
                    std::function<void(std::exception_ptr)> onError = nullptr);

    /// Exports `composition` to `<temporary directory>/<NEW-UUID>.<extension>`, the extension that of
    /// the uniform type `fileType` names, "mov" when it has none. Fails with `cannotCreateSession`,
    /// `cancelled` (a task or URL-loading cancellation) or `failed`. The caller owns the file.
    static platform::Awaitable<platform::URL>
    exportComposition(std::shared_ptr<const platform::avfoundation::Asset> composition,
                      std::shared_ptr<const platform::avfoundation::VideoComposition> videoComposition,
                      std::string presetName, std::string fileType, bool optimizeForNetworkUse,
                      SessionMaker makeSession = platform::avfoundation::AssetExportSession::make);

    /// The file the export writes to: a new UUID and the extension of `fileType`.
    static platform::URL outputURL(const std::string& fileType);
};

} // namespace vtr
