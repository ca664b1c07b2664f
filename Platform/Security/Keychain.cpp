/*
 * Stores small secrets under a service and account through an exchangeable storage, either the
 * desktop's Secret Service by way of libsecret or a map in memory. The Keychain methods build an
 * item key from the configuration and an account name, then hand it to the storage, where the work
 * and most error decisions happen. In the Secret Service storage each operation first obtains the
 * proxy, then turns the key into an attribute table that serves as the search pattern. Writes and
 * removals there share one mutex, while the in-memory storage runs each operation under the lock
 * of its state. Failures leave as KeychainError with a status the caller can tell apart.
 */
#include "Platform/Security/Keychain.h"

#include "Platform/Foundation/UTF8.h"

#include <libsecret/secret.h>

#include <mutex>

namespace platform::security {

namespace {

// Attributes of a generic-password item. Matching ignores the schema name, so that items written
// by other tools with the same attributes (secret-tool) are found as well.
const SecretSchema kGenericPasswordSchema = {"com.veltra.keychain.GenericPassword",
                                             SECRET_SCHEMA_DONT_MATCH_NAME,
                                             {
                                                 {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                 {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                 {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                 {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                 {"accessible", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                 {"data_protection", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                 {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             },
                                             0,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr};

const char* accessibilityName(KeychainAccessibility accessibility) {
    switch (accessibility) {
    case KeychainAccessibility::whenUnlocked:
        return "whenUnlocked";
    case KeychainAccessibility::afterFirstUnlock:
        return "afterFirstUnlock";
    }
    // Reached only when the argument holds a value outside the enumerators, for instance after a
    // cast.
    return "afterFirstUnlock";
}

// unique_ptr skips its deleter for null, so a GErrorHandle can wrap the error pointer of a call
// that succeeded.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorHandle = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectHandle = std::unique_ptr<T, ObjectUnref>;

// Owns both the list nodes and one reference to each item in them. Copying is deleted because two
// owners would release the same references twice. A null list is GLib's empty list, and freeing it
// does nothing.
struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    explicit ItemList(GList* list) : items(list) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

/// The attributes that name the item: what searches match on.
Attributes keyAttributes(const KeychainItemKey& key) {
    // The table frees its keys and values with g_free, so everything inserted must be a heap copy.
    // Inserting a literal or a c_str() directly would make the table free memory it does not own.
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(key.service.c_str()));
    g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(key.account.c_str()));
    // Without an access group the attribute is left out, not stored as empty. The Secret Service
    // matches items that carry at least the requested attributes, so a key without a group also
    // matches an item that has one.
    if (key.accessGroup)
        g_hash_table_insert(table.get(), g_strdup("access_group"), g_strdup(key.accessGroup->c_str()));
    g_hash_table_insert(table.get(), g_strdup("synchronizable"),
                        g_strdup(key.synchronizable ? "true" : "false"));
    return table;
}

// Extends the search attributes with the flags. The flags stay out of keyAttributes so that an
// item is still found after its accessibility setting changes.
Attributes itemAttributes(const KeychainItemKey& key, const KeychainItemFlags& flags) {
    auto table = keyAttributes(key);
    g_hash_table_insert(table.get(), g_strdup("accessible"),
                        g_strdup(accessibilityName(flags.accessibility)));
    g_hash_table_insert(table.get(), g_strdup("data_protection"),
                        g_strdup(flags.useDataProtectionKeychain ? "true" : "false"));
    return table;
}

KeychainError failure(KeychainError::Status status, const std::string& operation, const GError* error) {
    return KeychainError(status, operation + ": " + (error ? error->message : "no reason given"));
}

/// The Secret Service. Items are looked up without unlocking: a locked collection is an error,
/// never a prompt.
class SecretServiceKeychainStorage final : public KeychainStorage {
public:
    // Does not take changeMutex_, so a read may run alongside a write. Without SECRET_SEARCH_ALL
    // the search yields at most one item, and without SECRET_SEARCH_UNLOCK a locked one comes back
    // still locked.
    std::vector<std::uint8_t> read(const KeychainItemKey& key) override {
        auto service = connect();
        auto attributes = keyAttributes(key);
        GError* raw = nullptr;
        ItemList found(secret_service_search_sync(service.get(), &kGenericPasswordSchema, attributes.get(),
                                                  SECRET_SEARCH_LOAD_SECRETS, nullptr, &raw));
        GErrorHandle error(raw);
        if (error)
            throw failure(KeychainError::failed, "Cannot search the keychain", error.get());
        if (!found.items)
            throw KeychainError(KeychainError::itemNotFound,
                                "The specified item could not be found in the keychain.");
        // Borrowed from the list; `found` keeps it alive until the function returns, so it must
        // not be released here.
        auto* item = SECRET_ITEM(found.items->data);
        if (secret_item_get_locked(item))
            throw KeychainError(KeychainError::interactionNotAllowed, "The keychain item is locked.");
        SecretValue* value = secret_item_get_secret(item);
        if (!value)
            throw KeychainError(KeychainError::interactionNotAllowed,
                                "The keychain item's secret is not available.");
        gsize length = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
        // The bytes belong to `value`, so they are copied before its reference is dropped. The
        // explicit length keeps zero bytes inside a secret.
        std::vector<std::uint8_t> secret(bytes, bytes + length);
        secret_value_unref(value);
        return secret;
    }

    void write(const KeychainItemKey& key, const KeychainItemFlags& flags,
               std::span<const std::uint8_t> secret) override {
        // The search and the store or update that follows it are one step for this process's
        // writers and removers: another may not add or delete the item in between.
        std::lock_guard serial(changeMutex_);
        auto service = connect();
        auto attributes = itemAttributes(key, flags);
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                              static_cast<gssize>(secret.size()), "application/octet-stream");
        GError* raw = nullptr;
        // An existing item keeps its place and gets the new secret and flags, so that a key never
        // names two items.
        auto matching = keyAttributes(key);
        ItemList found(secret_service_search_sync(service.get(), &kGenericPasswordSchema, matching.get(),
                                                  SECRET_SEARCH_NONE, nullptr, &raw));
        // GLib calls need an empty error slot, so the update or store runs only if the search left
        // `raw` null. A failed search skips both branches and is reported below, after `value` is
        // released.
        if (!raw && found.items) {
            auto* item = SECRET_ITEM(found.items->data);
            if (secret_item_get_locked(item)) {
                // This throw bypasses the common release further down, so the reference is dropped
                // here first.
                secret_value_unref(value);
                throw KeychainError(KeychainError::interactionNotAllowed, "The keychain item is locked.");
            }
            // The attributes are updated only after the secret was accepted, which also keeps
            // `raw` empty for the second call. If that second call fails, write throws although
            // the item already holds the new secret.
            if (secret_item_set_secret_sync(item, value, nullptr, &raw))
                secret_item_set_attributes_sync(item, &kGenericPasswordSchema, attributes.get(), nullptr,
                                                &raw);
        } else if (!raw) {
            // Storing replaces only an item whose attributes are all the same. Going from
            // whenUnlocked to afterFirstUnlock would therefore add a second item, which is why the
            // search by key comes first.
            secret_service_store_sync(service.get(), &kGenericPasswordSchema, attributes.get(),
                                      SECRET_COLLECTION_DEFAULT, key.service.c_str(), value, nullptr, &raw);
        }
        secret_value_unref(value);
        GErrorHandle error(raw);
        if (error)
            throw failure(KeychainError::failed, "Cannot write the keychain item", error.get());
    }

    void remove(const KeychainItemKey& key) override {
        std::lock_guard serial(changeMutex_);
        auto service = connect();
        auto attributes = keyAttributes(key);
        GError* raw = nullptr;
        const bool removed = secret_service_clear_sync(service.get(), &kGenericPasswordSchema,
                                                       attributes.get(), nullptr, &raw);
        GErrorHandle error(raw);
        // A failed call also returns false, so the error is tested before `removed`; otherwise a
        // broken connection would be reported as a missing item.
        if (error)
            throw failure(KeychainError::failed, "Cannot delete the keychain item", error.get());
        if (!removed)
            throw KeychainError(KeychainError::itemNotFound,
                                "The specified item could not be found in the keychain.");
    }

private:
    /// The process's Secret Service proxy (libsecret keeps one); fails when no bus or no service
    /// answers. A bus that goes away must not end the process, as GDBus would by default.
    static ObjectHandle<SecretService> connect() {
        GError* raw = nullptr;
        // The open session is what secrets are transferred through. The handle holds one reference
        // to the proxy and gives it back when the calling operation ends.
        ObjectHandle<SecretService> service(
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        GErrorHandle error(raw);
        if (!service)
            throw failure(KeychainError::notAvailable, "No Secret Service", error.get());
        g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())), FALSE);
        return service;
    }

    // Guards the search-then-change sequence, not a data member. It covers the whole process only
    // because callers share the single instance from secretServiceKeychainStorage().
    std::mutex changeMutex_;
};

} // namespace

std::shared_ptr<KeychainStorage> secretServiceKeychainStorage() {
    // Initialisation of a local static is thread-safe, so concurrent first callers get the same
    // storage. No connection is made until an operation runs.
    static const auto storage = std::make_shared<SecretServiceKeychainStorage>();
    return storage;
}

std::vector<std::uint8_t> InMemoryKeychainStorage::read(const KeychainItemKey& key) {
    return state_.withLock([&](State& state) {
        if (state.readFailure)
            throw *state.readFailure;
        // Uses find because operator[] would insert an empty item for a missing key.
        auto it = state.items.find(key);
        if (it == state.items.end())
            throw KeychainError(KeychainError::itemNotFound,
                                "The specified item could not be found in the keychain.");
        return it->second.secret;
    });
}

void InMemoryKeychainStorage::write(const KeychainItemKey& key, const KeychainItemFlags& flags,
                                    std::span<const std::uint8_t> secret) {
    state_.withLock([&](State& state) {
        if (state.writeFailure)
            throw *state.writeFailure;
        // Replaces flags and secret together when the key exists. The failure test comes first, so
        // a simulated failure leaves the stored items unchanged.
        state.items[key] = Item{flags, {secret.begin(), secret.end()}};
    });
}

void InMemoryKeychainStorage::remove(const KeychainItemKey& key) {
    state_.withLock([&](State& state) {
        // Removal obeys the write failure too; there is no separate setting for it.
        if (state.writeFailure)
            throw *state.writeFailure;
        if (state.items.erase(key) == 0)
            throw KeychainError(KeychainError::itemNotFound,
                                "The specified item could not be found in the keychain.");
    });
}

// The failure stays in force for every later read until it is replaced, or cleared with nullopt.
void InMemoryKeychainStorage::setReadFailure(std::optional<KeychainError> error) {
    state_.withLock([&](State& state) { state.readFailure = std::move(error); });
}

void InMemoryKeychainStorage::setWriteFailure(std::optional<KeychainError> error) {
    state_.withLock([&](State& state) { state.writeFailure = std::move(error); });
}

// Returns a copy taken under the lock, so later writes do not show up in it.
std::map<KeychainItemKey, InMemoryKeychainStorage::Item> InMemoryKeychainStorage::items() const {
    return state_.withLock([](const State& state) { return state.items; });
}

// The storage must not be null, since the methods below call through it directly. Several
// keychains may share one storage.
Keychain::Keychain(Configuration configuration, std::shared_ptr<KeychainStorage> storage)
    : configuration_(std::move(configuration)), storage_(std::move(storage)) {}

// Reading, writing and removing all go through this key, so they agree on the item. A keychain
// with another service or synchronizable setting addresses different items.
KeychainItemKey Keychain::key(const std::string& account) const {
    return {configuration_.service, account, configuration_.accessGroup, configuration_.synchronizable};
}

std::string Keychain::string(const std::string& account) const {
    const auto bytes = storage_->read(key(account));
    std::string text(bytes.begin(), bytes.end());
    // Text that the replacement leaves unchanged is valid. The bytes 68 69 pass as "hi", whereas a
    // lone FF, which cannot occur in UTF-8, would be replaced and so raises decode.
    if (replacingInvalidUTF8(text) != text)
        throw KeychainError(KeychainError::decode, "The keychain item's value is not UTF-8 text.");
    return text;
}

std::vector<std::uint8_t> Keychain::data(const std::string& account) const {
    return storage_->read(key(account));
}

// The span points into `value` and lasts only for this call. The encoding is not checked here, so
// invalid UTF-8 is stored and shows up only when string() reads it back.
void Keychain::setString(const std::string& value, const std::string& account) const {
    setData({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()}, account);
}

// The configured flags travel with the write only, so a changed configuration reaches an existing
// item the next time it is written.
void Keychain::setData(std::span<const std::uint8_t> value, const std::string& account) const {
    storage_->write(key(account), {configuration_.accessibility, configuration_.useDataProtectionKeychain},
                    value);
}

// Removing an absent account is an error, itemNotFound, in both storages, so a caller that wants
// repeatable deletion has to catch it.
void Keychain::remove(const std::string& account) const {
    storage_->remove(key(account));
}

} // namespace platform::security
