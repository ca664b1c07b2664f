#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::avfoundation {

/// A media time: `value / timescale` seconds.
struct CMTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;
    static CMTime zero() { return {}; }
    friend bool operator==(const CMTime&, const CMTime&) = default;
};

struct CMTimeRange {
    CMTime start;
    CMTime duration;
    friend bool operator==(const CMTimeRange&, const CMTimeRange&) = default;
};

enum class MediaType { audio, video };

/// A track identifier; `invalidTrackID` lets a composition choose one.
using CMPersistentTrackID = std::int32_t;
inline constexpr CMPersistentTrackID invalidTrackID = 0;

class AssetTrack {
public:
    virtual ~AssetTrack() = default;
};

/// Timed media: a file or a composition.
class Asset {
public:
    virtual ~Asset() = default;
    /// The tracks of a media type; throws when they cannot be loaded.
    virtual Awaitable<std::vector<std::shared_ptr<AssetTrack>>> loadTracks(MediaType type) const = 0;
};

class MutableCompositionTrack {
public:
    virtual ~MutableCompositionTrack() = default;
    /// Copies `range` of `track` into this track at `at`; throws when it cannot.
    virtual void insertTimeRange(const CMTimeRange& range, const AssetTrack& track, const CMTime& at) = 0;
};

/// An asset built from pieces of other assets.
class MutableComposition : public Asset {
public:
    /// A new empty track; nullptr when the composition refuses one.
    virtual std::shared_ptr<MutableCompositionTrack>
    addMutableTrack(MediaType type, CMPersistentTrackID preferredTrackID) = 0;
};

/// How video frames are composed; opaque to the export.
class VideoComposition {
public:
    virtual ~VideoComposition() = default;
};

/// Writes an asset to a file with a preset.
class AssetExportSession {
public:
    enum class Status { unknown, waiting, exporting, completed, failed, cancelled };

    virtual ~AssetExportSession() = default;

    std::shared_ptr<const VideoComposition> videoComposition;
    bool shouldOptimizeForNetworkUse = false;

    virtual Status status() const = 0;
    /// Exports to `url` as `fileType`; throws the session's error, or CancellationError when the
    /// export or the awaiting task is cancelled.
    virtual Awaitable<void> exportTo(const URL& url, const std::string& fileType) = 0;

    /// The platform's session for an asset and a preset; nullptr when none can be made. This build
    /// carries no media engine, so it makes none.
    static std::shared_ptr<AssetExportSession> make(std::shared_ptr<const Asset> asset,
                                                    const std::string& presetName);
};

} // namespace platform::avfoundation
