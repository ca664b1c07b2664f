/*
 * Gives blocking file calls an awaitable form by running each one as a task of its own. A wrapper
 * packs its arguments into a lambda and hands it to `runBlocking`, which spawns the task and
 * awaits its value. URLs, texts and data are taken by value and moved into the lambda, so they do
 * not depend on the caller's variables. The file manager is captured by reference and must stay
 * alive until the operation has finished.
 */
#pragma once

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Files/FileManager.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vtr {

/// Runs a blocking operation on the shared concurrent executor, off the caller's queue, and
/// resumes the caller with its result or its error, unchanged.
template <typename Operation>
platform::Awaitable<std::invoke_result_t<Operation&>> runBlocking(Operation operation) {
    using Result = std::invoke_result_t<Operation&>;
    // Named, not a temporary: g++ 12 can destroy temporaries of a co_await expression twice.
    auto body = [operation = std::move(operation)]() mutable -> platform::Awaitable<Result> {
        // Chosen at compile time from the operation's return type, as a void operation has no
        // value to hand on.
        if constexpr (std::is_void_v<Result>) {
            operation();
            co_return;
        } else {
            co_return operation();
        }
    };
    // The task takes over `body` and the operation inside it, so neither may be used after this
    // line.
    auto task = platform::Task<Result>::spawn(std::move(body));
    // An exception from the operation surfaces here, so callers catch file errors around their
    // `co_await` of the wrapper's result.
    co_return co_await task.value();
}

// The file manager's blocking operations in asynchronous form.

inline platform::Awaitable<void>
createDirectoryAsync(const platform::FileManager& files, platform::URL url, bool withIntermediateDirectories,
                     std::optional<platform::FileAttributes> attributes = std::nullopt) {
    // This wrapper is a plain function, not a coroutine: its parameters end when it returns, so
    // the lambda must own them by then.
    return runBlocking(
        [&files, url = std::move(url), withIntermediateDirectories, attributes = std::move(attributes)] {
            files.createDirectory(url, withIntermediateDirectories, attributes);
        });
}

inline platform::Awaitable<void> moveItemAsync(const platform::FileManager& files, platform::URL source,
                                               platform::URL destination) {
    return runBlocking([&files, source = std::move(source), destination = std::move(destination)] {
        files.moveItem(source, destination);
    });
}

inline platform::Awaitable<void> copyItemAsync(const platform::FileManager& files, platform::URL source,
                                               platform::URL destination) {
    return runBlocking([&files, source = std::move(source), destination = std::move(destination)] {
        files.copyItem(source, destination);
    });
}

inline platform::Awaitable<void> removeItemAsync(const platform::FileManager& files, platform::URL url) {
    return runBlocking([&files, url = std::move(url)] { files.removeItem(url); });
}

inline platform::Awaitable<std::optional<platform::URL>>
replaceItemAsync(const platform::FileManager& files, platform::URL original, platform::URL replacement,
                 std::optional<std::string> backupItemName,
                 platform::FileManager::ItemReplacementOptions options) {
    // An empty optional from the file manager is passed on as an ordinary result, distinct from a
    // thrown error.
    return runBlocking([&files, original = std::move(original), replacement = std::move(replacement),
                        backupItemName = std::move(backupItemName), options] {
        return files.replaceItem(original, replacement, backupItemName, options);
    });
}

/// Whether something is at the URL's path (percent-decoded).
inline platform::Awaitable<bool> fileExistsAsync(const platform::FileManager& files, platform::URL url) {
    return runBlocking([&files, url = std::move(url)] { return files.fileExists(url.path()); });
}

inline platform::Awaitable<bool> fileExistsAsync(const platform::FileManager& files, std::string path) {
    // The text is handed over as it stands, so an escape such as %20 is not decoded here, unlike
    // in the URL overload.
    return runBlocking([&files, path = std::move(path)] { return files.fileExists(path); });
}

/// `Data.readAsync(contentsOf:)`.
inline platform::Awaitable<std::vector<std::uint8_t>> readAsync(platform::URL url) {
    return runBlocking([url = std::move(url)] { return platform::dataContentsOf(url); });
}

/// `Data.writeAsync(to:options:)`.
inline platform::Awaitable<void>
writeAsync(std::vector<std::uint8_t> data, platform::URL url,
           platform::DataWritingOptions options = platform::DataWritingOptions::none) {
    // Callers with large data should pass it with `std::move`; from the parameter on, the bytes
    // are moved into the lambda, not copied.
    return runBlocking(
        [data = std::move(data), url = std::move(url), options] { platform::writeData(data, url, options); });
}

} // namespace vtr
