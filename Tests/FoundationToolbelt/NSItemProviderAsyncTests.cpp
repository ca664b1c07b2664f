/*
 * Exercises the awaitable loaders for text, URLs and files against a fake provider, and then the
 * JSON encoding of NSNumber. A test fills the fake's tables with answers, runs a loader to its end
 * through run, and turns a thrown error into its case through failureOf. The fake notes which
 * types it was asked for, so the tests can check the order of attempts as well as the result. The
 * tables may be changed between runs because the loader lambdas share the same provider object.
 */
#include "Tests/Support/TemporaryDirectory.h"

#include "FoundationToolbelt/NSItemProviderAsync.h"
#include "FoundationToolbelt/NSNumberCoding.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

namespace {

using namespace vtr;
using platform::NSItemProvider;
using platform::URL;
using Case = NSItemProviderAsyncError::Case;

/// A provider with canned answers per type identifier, delivered from a thread of its own.
struct FakeProvider final : NSItemProvider {
    std::vector<std::string> types;
    std::optional<URL> urlObject;
    // Kept apart from urlObject so that a provider can promise a URL and then deliver none.
    bool hasURLObject = false;
    // Each answer is an item or an error. A type without an entry answers with neither, because
    // operator[] creates an empty pair.
    std::map<std::string, std::pair<std::optional<Item>, std::exception_ptr>> items;
    std::map<std::string, std::optional<URL>> files;
    // Types requested through loadItem and loadFileRepresentation, in order of request.
    std::vector<std::string> loaded;

    std::vector<std::string> registeredTypeIdentifiers() const override { return types; }
    bool canLoadURLObject() const override { return hasURLObject; }
    void loadURLObject(std::function<void(std::optional<URL>, std::exception_ptr)> completion) override {
        // Because of the join, the completion has already run, on a foreign thread, when this call
        // returns. A loader must therefore cope with being resumed before its own request call is
        // over.
        std::thread([completion, url = urlObject] { completion(url, nullptr); }).join();
    }
    void loadItem(const std::string& type,
                  std::function<void(std::optional<Item>, std::exception_ptr)> completion) override {
        loaded.push_back(type);
        auto answer = items[type];
        std::thread([completion, answer] { completion(answer.first, answer.second); }).join();
    }
    void
    loadFileRepresentation(const std::string& type,
                           std::function<void(std::optional<URL>, std::exception_ptr)> completion) override {
        loaded.push_back(type);
        const auto file = files[type];
        std::thread([completion, file] {
            completion(file, nullptr);
            // The provider's file is gone once the completion returns.
            std::error_code ignored;
            // Deleting the file here means a loader that merely kept the URL would be left with a
            // path to nothing; it has to take the file over inside the completion.
            if (file)
                std::filesystem::remove(file->path(), ignored);
        }).join();
    }
};

// Blocks the calling thread until the task ends and hands on its value. An error thrown in the
// body comes out of blockingValue, which is what failureOf relies on.
template <typename T, typename F>
T run(F body) {
    return platform::Task<T>::spawn(std::move(body)).blockingValue();
}

// Returns nullopt when the body does not throw. An error of another type is not caught here and
// fails the test.
template <typename F>
std::optional<Case> failureOf(F body) {
    try {
        body();
    } catch (const NSItemProviderAsyncError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(NSItemProviderAsyncTest, TextComesFromTheFirstTextTypeThatConverts) {
    testsupport::TemporaryDirectory dir;
    testsupport::writeFile(dir / "note.txt", "from a file");
    auto provider = std::make_shared<FakeProvider>();
    // The order decides the attempts: png is no text and is skipped, plain-text answers with an
    // error, html holds bytes that are not valid UTF-8, and utf8-plain-text succeeds through the
    // file its URL points to. The json entry is then not requested.
    provider->types = {"public.png", "public.plain-text", "public.html", "public.utf8-plain-text",
                       "public.json"};
    provider->items["public.plain-text"] = {std::nullopt,
                                            std::make_exception_ptr(platform::PosixError(EIO, "x"))};
    provider->items["public.html"] = {NSItemProvider::Data{0xff, 0xfe}, nullptr};
    provider->items["public.utf8-plain-text"] = {URL::fileURL((dir / "note.txt").string()), nullptr};
    auto load = [provider] { return loadTextRepresentation(provider); };
    EXPECT_EQ(run<std::string>(load), "from a file");
    EXPECT_EQ(provider->loaded,
              (std::vector<std::string>{"public.plain-text", "public.html", "public.utf8-plain-text"}));

    provider->items["public.utf8-plain-text"] = {platform::NSAttributedString{"attributed"}, nullptr};
    EXPECT_EQ(run<std::string>(load), "attributed");
    // An object of unknown kind does not convert, so the loader moves on to json, whose bytes are
    // returned as text without being parsed.
    provider->items["public.utf8-plain-text"] = {platform::NSUnknownObject{}, nullptr};
    provider->items["public.json"] = {NSItemProvider::Data{'{', '}'}, nullptr};
    EXPECT_EQ(run<std::string>(load), "{}");

    // Now no type converts. The plain-text entry still carries its EIO error, yet the caller must
    // see the general case.
    provider->items["public.json"] = {std::nullopt, nullptr};
    EXPECT_EQ(failureOf([&] { run<std::string>(load); }), Case::noMatchingRepresentation)
        << "never an attempt's own error";
    auto images = std::make_shared<FakeProvider>();
    images->types = {"public.png"};
    EXPECT_EQ(failureOf([&] { run<std::string>([images] { return loadTextRepresentation(images); }); }),
              Case::noMatchingRepresentation);
    // Types that are not text must be ruled out by their identifier, without asking the provider
    // to load them.
    EXPECT_TRUE(images->loaded.empty());
}

TEST(NSItemProviderAsyncTest, AURLNeedsAURLObject) {
    auto provider = std::make_shared<FakeProvider>();
    auto load = [provider] { return loadURLRepresentation(provider); };
    // No URL object offered, and below one offered but delivered as nullopt: both end in the same
    // case.
    EXPECT_EQ(failureOf([&] { run<URL>(load); }), Case::noMatchingRepresentation);
    provider->hasURLObject = true;
    EXPECT_EQ(failureOf([&] { run<URL>(load); }), Case::noMatchingRepresentation);
    provider->urlObject = *URL::fromString("https://example.com/a");
    EXPECT_EQ(run<URL>(load), *provider->urlObject);
}

TEST(NSItemProviderAsyncTest, FilesAreMovedIntoANewFolderEach) {
    // The first directory stands in for the system's temporary folder, the second for the place
    // where the provider keeps its own files.
    testsupport::TemporaryDirectory temporary, source;
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    auto provider = std::make_shared<FakeProvider>();
    provider->types = {"public.plain-text", "public.png", "public.jpeg"};
    auto load = [provider] { return loadFileRepresentation(provider, platform::UTType::image()); };

    std::vector<URL> results;
    // Both rounds use the name photo.png but different contents, "png0" and "png1". Without a
    // separate folder per call, the second file would collide with the first.
    for (int i = 0; i < 2; ++i) {
        testsupport::writeFile(source / "photo.png", "png" + std::to_string(i));
        provider->files["public.png"] = URL::fileURL((source / "photo.png").string());
        results.push_back(run<URL>(load));
        EXPECT_EQ(testsupport::readFile(results.back().path()), "png" + std::to_string(i));
    }
    EXPECT_NE(results[0], results[1]);
    for (const auto& url : results) {
        const std::filesystem::path path = url.path();
        EXPECT_EQ(path.filename(), "photo.png");
        // Two steps up from the file: the new folder, then the temporary directory that holds it.
        EXPECT_EQ(path.parent_path().parent_path(), temporary.path());
    }
    // One request per round: plain-text is no image, and jpeg is not needed once png has
    // delivered.
    EXPECT_EQ(provider->loaded, (std::vector<std::string>{"public.png", "public.png"}));

    // The type matches but no file arrives, which is a different case from having no matching type
    // at all.
    provider->files["public.png"] = std::nullopt;
    EXPECT_EQ(failureOf([&] { run<URL>(load); }), Case::noFileRepresentation);
    // This path ends in "..", which gives the moved file no usable name.
    provider->files["public.png"] = URL::fileURL("/tmp/..");
    EXPECT_EQ(failureOf([&] { run<URL>(load); }), Case::noFileRepresentation);
    EXPECT_EQ(
        failureOf([&] {
            // None of the registered types is an MPEG-4 movie, so the search fails before a file
            // is requested.
            run<URL>([provider] { return loadFileRepresentation(provider, platform::UTType::mpeg4Movie()); });
        }),
        Case::noMatchingRepresentation);
    ::unsetenv("TMPDIR");
}

TEST(NSNumberCodingTest, TheStoredTypeChoosesTheEncoding) {
    using platform::NSNumber;
    platform::coding::JSONEncoder encoder;
    EXPECT_EQ(encoder.encode(NSNumber(true)), "true");
    EXPECT_EQ(encoder.encode(NSNumber(std::int64_t{42}, NSNumber::StoredType::int_)), "42");
    EXPECT_EQ(encoder.encode(NSNumber(1.5, NSNumber::StoredType::cgFloat)), "1.5");
    // A whole floating-point value is written without a decimal part.
    EXPECT_EQ(encoder.encode(NSNumber(2.0, NSNumber::StoredType::float32)), "2");
    try {
        // The value 7 could be written as a number; it is the stored type that makes the encoder
        // refuse.
        encoder.encode(NSNumber(std::int64_t{7}, NSNumber::StoredType::other));
        ADD_FAILURE() << "encoded";
    } catch (const platform::coding::EncodingError& error) {
        EXPECT_EQ(error.debugDescription(), "NSNumber contains a type that cannot be encoded");
    }
}

} // namespace
