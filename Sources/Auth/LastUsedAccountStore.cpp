/*
 * Keeps one account payload in the keychain and reads it back, each time in a spawned task that
 * the caller waits for. The overloads without a store use the shared one. Keychain and coding
 * errors end here: they are logged, an update then returns normally and a load returns nothing, so
 * callers cannot tell a failed load from an empty store.
 */
#include "Auth/LastUsedAccountStore.h"

#include "AppGroupSharedData/AppGroupSharedData.h"
#include "Auth/AuthLog.h"

#include "Platform/Concurrency/Task.h"

namespace vtr {

namespace {
constexpr const char* kFile = "Auth/LastUsedAccountStore";
}

const LastUsedAccountStore::Store& LastUsedAccountStore::shared() {
    // Built once, at first use, and kept until the program ends, so tasks can hold a reference to
    // it.
    static const Store store{key, AppGroupSharedData::makeKeychain("auth", false)};
    return store;
}

platform::Awaitable<void> LastUsedAccountStore::update(std::optional<Payload> payload) {
    // Made before the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    auto operation = update(shared(), std::move(payload));
    co_await std::move(operation);
}

platform::Awaitable<void> LastUsedAccountStore::update(const Store& store, std::optional<Payload> payload) {
    // The body is named before the co_await: g++ 12 destroys capturing temporaries of a co_await
    // expression twice.
    auto body = [&store, payload = std::move(payload)]() -> platform::Awaitable<void> {
        try {
            // An empty payload removes the item, and removing one that is not there is no error.
            store.set(payload);
        } catch (const std::exception&) {
            authLog().error("Failed to update LastUsedAccountStore",
                            {.error = LoggedError(std::current_exception())},
                            authCallSite(kFile, "update(_:)"));
        }
        co_return;
    };
    auto task = platform::Task<void>::spawn(std::move(body));
    // Waiting is also what keeps `store` valid, as the body holds only a reference to it.
    co_await task.value();
}

platform::Awaitable<std::optional<LastUsedAccountStore::Payload>> LastUsedAccountStore::load() {
    auto operation = load(shared());
    co_return co_await std::move(operation);
}

platform::Awaitable<std::optional<LastUsedAccountStore::Payload>>
LastUsedAccountStore::load(const Store& store) {
    auto body = [&store]() -> platform::Awaitable<std::optional<Payload>> {
        try {
            co_return store.get();
        } catch (const platform::security::KeychainError& error) {
            // No item is the normal state before the first update, so it is not logged.
            if (error.isItemNotFound())
                co_return std::nullopt;
            authLog().error("Failed to load LastUsedAccountStore",
                            {.error = LoggedError(std::current_exception())}, authCallSite(kFile, "load()"));
        } catch (const std::exception&) {
            authLog().error("Failed to load LastUsedAccountStore",
                            {.error = LoggedError(std::current_exception())}, authCallSite(kFile, "load()"));
        }
        co_return std::nullopt;
    };
    auto task = platform::Task<std::optional<Payload>>::spawn(std::move(body));
    co_return co_await task.value();
}

} // namespace vtr
