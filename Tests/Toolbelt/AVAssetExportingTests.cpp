/*
 * Checks the audio copying and export functions of AVAssetExporting against in-memory fakes, then
 * the comparison and JSON form of CodeLanguage. The fakes supply tracks, refuse or throw on
 * request, and record what reached them, so a test sets them up, runs the call and reads the
 * record back. The functions are asynchronous, and run blocks the test thread until each has
 * ended, which is what allows the records to be read without locks.
 */
#include "Tests/Support/TemporaryDirectory.h"

#include "Toolbelt/AVAssetExporting.h"
#include "Toolbelt/CodeLanguage.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace vtr;
using namespace platform::avfoundation;

struct FakeTrack final : AssetTrack {
    explicit FakeTrack(std::string name) : name(std::move(name)) {}
    std::string name;
};

struct FakeAsset final : Asset {
    std::vector<std::shared_ptr<AssetTrack>> audio;
    bool failLoading = false;
    platform::Awaitable<std::vector<std::shared_ptr<AssetTrack>>> loadTracks(MediaType type) const override {
        // The function is a coroutine, so this exception goes to the coroutine's promise and
        // belongs to the loading, not to the making of the awaitable.
        if (failLoading)
            throw platform::PosixError(EIO, "load");
        // A request for another media type gets an empty list, so copying the wrong kind of track
        // would show up as missing entries in inserted.
        co_return type == MediaType::audio ? audio : std::vector<std::shared_ptr<AssetTrack>>{};
    }
};

struct FakeComposition final : MutableComposition {
    struct Track final : MutableCompositionTrack {
        // A plain pointer, because the composition already owns its tracks through shared_ptr and
        // an owning pointer back would form a cycle. A track must not be used after its
        // composition is gone.
        FakeComposition* owner;
        explicit Track(FakeComposition* owner) : owner(owner) {}
        void insertTimeRange(const CMTimeRange& range, const AssetTrack& track, const CMTime& at) override {
            // The cast is unchecked: it holds because the assets in these tests contain FakeTrack
            // objects only.
            const auto& name = static_cast<const FakeTrack&>(track).name;
            // Throws before anything is recorded, so a track whose insertion failed is absent from
            // inserted.
            if (name == owner->failOn)
                throw platform::PosixError(EINVAL, "insert " + name);
            EXPECT_EQ(range.start, CMTime::zero());
            EXPECT_EQ(at, CMTime::zero());
            // Keeps the track's name and the duration's value without its timescale: track "a"
            // with CMTime{3, 1} becomes "a@3".
            owner->inserted.push_back(name + "@" + std::to_string(range.duration.value));
        }
    };
    std::vector<std::string> inserted;
    std::string failOn;
    int refuseTrack = -1;
    int tracksAsked = 0;
    std::vector<std::shared_ptr<Track>> tracks;

    platform::Awaitable<std::vector<std::shared_ptr<AssetTrack>>> loadTracks(MediaType) const override {
        co_return std::vector<std::shared_ptr<AssetTrack>>{};
    }
    std::shared_ptr<MutableCompositionTrack> addMutableTrack(MediaType type,
                                                             CMPersistentTrackID preferred) override {
        EXPECT_EQ(type, MediaType::audio);
        EXPECT_EQ(preferred, invalidTrackID);
        // Compares the zero-based number of this call and then counts it, refused or not. With
        // refuseTrack 1 the second call returns null and the third succeeds; -1 matches no call.
        if (tracksAsked++ == refuseTrack)
            return nullptr;
        return tracks.emplace_back(std::make_shared<Track>(this));
    }
};

struct FakeSession final : AssetExportSession {
    std::exception_ptr failure;
    platform::URL exportedTo = platform::URL::fileURL("/");
    std::string exportedAs;
    // Stays completed even when exportTo throws, so the failures tested below come from the
    // exception and not from this value.
    Status status() const override { return Status::completed; }
    platform::Awaitable<void> exportTo(const platform::URL& url, const std::string& fileType) override {
        exportedTo = url;
        exportedAs = fileType;
        // The URL and file type are stored first, so they are known for a failed export too. A
        // null failure means success.
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
};

// T appears only in the return type, so callers must name it. An exception from the body has to
// come out of this call, since describeFailure catches it around exportWith.
template <typename T, typename F>
T run(F body) {
    return platform::Task<T>::spawn(std::move(body)).blockingValue();
}

std::vector<std::string> copy(FakeAsset& source, const std::shared_ptr<FakeComposition>& destination,
                              int& errors) {
    // The source belongs to the caller, so the deleter does nothing. The pointer stays valid
    // because run does not return before the copy has ended.
    auto sourcePointer = std::shared_ptr<const Asset>(&source, [](const Asset*) {});
    auto body = [=, &errors] {
        return AVAssetExporting::copyAudioTracks(sourcePointer, destination, CMTime{3, 1},
                                                 [&errors](std::exception_ptr) { ++errors; });
    };
    run<void>(body);
    return destination->inserted;
}

TEST(AVAssetExportingTest, CopiesEveryAudioTrackUntilTheFirstFailedInsertion) {
    struct Case {
        std::vector<std::string> tracks;
        std::string failOn;
        int refuse;
        bool failLoading;
        std::vector<std::string> inserted;
        int errors;
    };
    // A refused track is skipped without an error: refusing call 1 of a, b, c loses only b. A
    // failed insertion stops the copying: failing on b leaves a, reports one error and never
    // reaches c. A loading failure is also reported once, through the callback.
    const Case cases[] = {
        {{}, "", -1, false, {}, 0},
        {{"a", "b"}, "", -1, false, {"a@3", "b@3"}, 0},
        {{"a", "b", "c"}, "", 1, false, {"a@3", "c@3"}, 0},
        {{"a", "b", "c"}, "b", -1, false, {"a@3"}, 1},
        {{"a"}, "", -1, true, {}, 1},
    };
    for (const auto& c : cases) {
        FakeAsset source;
        for (const auto& name : c.tracks)
            source.audio.push_back(std::make_shared<FakeTrack>(name));
        source.failLoading = c.failLoading;
        // Each case needs a new composition, because inserted and tracksAsked accumulate over its
        // life.
        auto destination = std::make_shared<FakeComposition>();
        destination->failOn = c.failOn;
        destination->refuseTrack = c.refuse;
        int errors = 0;
        EXPECT_EQ(copy(source, destination, errors), c.inserted);
        EXPECT_EQ(errors, c.errors);
    }
}

class ExportTest : public ::testing::Test {
protected:
    // Makes the fixture's own directory the temporary one, so the test can compare it with the
    // parent of the exported file.
    void SetUp() override { ::setenv("TMPDIR", temporary.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // Passing a null session makes the factory return null, which is how a session that cannot be
    // created is tested.
    platform::URL exportWith(std::shared_ptr<FakeSession> session, const std::string& fileType) {
        auto body = [session, fileType] {
            return AVAssetExporting::exportComposition(
                std::make_shared<FakeAsset>(), nullptr, "preset", fileType, true,
                [session](std::shared_ptr<const Asset>, const std::string& preset) {
                    EXPECT_EQ(preset, "preset");
                    return session;
                });
        };
        return run<platform::URL>(body);
    }

    testsupport::TemporaryDirectory temporary;
};

TEST_F(ExportTest, WritesToANewTemporaryFileNamedByTheFileTypesExtension) {
    // The last two rows show the fallback: a type without a movie extension of its own and an
    // unknown type both give .mov.
    const std::pair<std::string, std::string> table[] = {{"public.mpeg-4", ".mp4"},
                                                         {"com.apple.quicktime-movie", ".mov"},
                                                         {"public.data", ".mov"},
                                                         {"no.such.type", ".mov"}};
    for (const auto& [fileType, extension] : table) {
        auto session = std::make_shared<FakeSession>();
        const auto url = exportWith(session, fileType);
        EXPECT_EQ(session->exportedTo, url);
        EXPECT_EQ(session->exportedAs, fileType);
        EXPECT_TRUE(session->shouldOptimizeForNetworkUse);
        const std::filesystem::path path = url.path();
        EXPECT_EQ(path.parent_path(), temporary.path());
        EXPECT_EQ(path.extension(), extension) << fileType;
        EXPECT_TRUE(platform::UUID::fromString(path.stem().string())) << path;
        // Parsing alone could accept other spellings; the round trip requires the exact text that
        // uuidString produces.
        EXPECT_EQ(path.stem().string(), platform::UUID::fromString(path.stem().string())->uuidString());
    }
}

TEST_F(ExportTest, FailuresMapToTheirCases) {
    // Catches only the exporter's own error type, so an exception passed on unmapped would escape
    // and fail the test.
    auto describeFailure = [&](std::shared_ptr<FakeSession> session) -> std::string {
        try {
            exportWith(session, "public.mpeg-4");
        } catch (const AVAssetExporting::Error& error) {
            return error.description();
        }
        return "no error";
    };
    auto cancelled = std::make_shared<FakeSession>();
    cancelled->failure = std::make_exception_ptr(platform::CancellationError());
    EXPECT_EQ(describeFailure(cancelled), "Export cancelled");
    auto failed = std::make_shared<FakeSession>();
    failed->failure = std::make_exception_ptr(platform::PosixError(ENOSPC, "write"));
    EXPECT_EQ(describeFailure(failed), "Export failed: write: No space left on device");
    EXPECT_EQ(describeFailure(nullptr), "Cannot create AVAssetExportSession");

    // These two errors are built directly, because FakeSession always reports completed and cannot
    // lead to them.
    EXPECT_EQ(AVAssetExporting::Error::failed(nullptr).description(), "Export failed with unknown error");
    EXPECT_EQ(AVAssetExporting::Error::unexpectedState(AssetExportSession::Status::waiting).description(),
              "Export finished in unexpected state: waiting");
}

TEST(CodeLanguageTest, AnyTextIsALanguageCodedAsItself) {
    EXPECT_EQ(CodeLanguage("swift"), CodeLanguage(std::string("swift")));
    EXPECT_NE(CodeLanguage("Swift"), CodeLanguage("swift"));
    EXPECT_EQ(CodeLanguage("").description(), "");
    EXPECT_EQ(platform::coding::JSONEncoder().encode(CodeLanguage("c++")), R"("c++")");
    // The JSON form is a bare string with no object around it, and a number is rejected instead of
    // being turned into text.
    EXPECT_EQ(platform::coding::JSONDecoder().decode<CodeLanguage>(R"("zig")"), CodeLanguage("zig"));
    EXPECT_THROW(platform::coding::JSONDecoder().decode<CodeLanguage>("1"), platform::coding::DecodingError);
}

} // namespace
