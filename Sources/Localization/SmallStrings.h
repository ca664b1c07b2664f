#pragma once

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/Foundation/URL.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vtr {

/// The user-visible strings, translated: one compressed JSON table per language in the bundle's
/// resources, `CompressedStrings/<file name>.json.lzfse` (an 8-byte little-endian signed size of
/// the decompressed content, then one LZFSE stream of a UTF-8 JSON object of English texts to
/// translations).
///
/// The table that best fits the user's languages is loaded at the first lookup and kept for the
/// life of the process, also when none could be loaded: lookups then answer with the default text
/// or the key, and the failure is reported once, as the standard-output line
/// "Error loading localization: <error>". Lookups may come from any thread.
class SmallStrings {
public:
    /// One loaded table.
    struct Cache {
        std::unordered_map<std::string, std::string> strings;
        /// The table's file name ("es-419"); after a failed load, the current locale's identifier.
        std::string localeIdentifier;
    };

    /// The case structs of SmallStrings::Error.
    struct ErrorCases {
        struct FileNotFound {
            platform::URL file;
        };
        struct FailedLoadingFile {
            platform::URL file;
            std::string underlyingError;
        };
        struct FailedParsingJSON {
            std::string underlyingError;
        };
        struct NoLocalizationsFound {
            std::vector<platform::Locale> candidates;
        };
        struct CacheAlreadyLoaded {};
        struct MissingBundleURL {};
        struct InvalidJSONContent {};
    };

    /// Why a table did not load. `code()` is the case's position; `textualDescription()` is the
    /// case's name with its payload, as the failure report prints it.
    class Error : public platform::Error, public ErrorCases {
    public:
        using Case = std::variant<FileNotFound, FailedLoadingFile, FailedParsingJSON, NoLocalizationsFound,
                                  CacheAlreadyLoaded, MissingBundleURL, InvalidJSONContent>;

        explicit Error(Case value) : value_(std::move(value)) {}

        const Case& value() const { return value_; }
        std::string_view caseName() const;
        /// "fileNotFound(file:///…/CompressedStrings/fr.json.lzfse)",
        /// "noLocalizationsFound([\"ja\", \"de\"])", "invalidJSONContent", …
        std::string textualDescription() const;

        std::string description() const override;
        std::string domain() const override { return "Localization.SmallStrings.Error"; }
        long code() const override { return static_cast<long>(value_.index()); }

    private:
        Case value_;
    };

    struct LookUp {
        std::string text;
        /// The `localeIdentifier` of the table in use.
        std::string localeIdentifier;
    };

    /// The process-wide instance over the main bundle, made on first use.
    static SmallStrings& shared();

    /// An instance whose tables come from `bundle`'s resources. Candidate locales, when a lookup
    /// gives none, come from `mainBundle`'s preferred and development localizations.
    explicit SmallStrings(std::shared_ptr<const platform::Bundle> bundle,
                          const platform::Bundle& mainBundle = platform::Bundle::main());

    /// The key's translation in the device-language table, else `defaultValue`, else the key,
    /// with the table's locale identifier. `preferredLocales` counts only when this call loads
    /// the table. Never fails.
    LookUp lookUp(const std::string& key, const std::optional<std::string>& defaultValue = std::nullopt,
                  const std::optional<std::vector<platform::Locale>>& preferredLocales = std::nullopt);

    /// The device-language table, loaded by the first call (with `preferredLocales`, or the main
    /// bundle's localizations when none are given) and the same for every later call. After a
    /// failed load it is empty; a loaded table never is.
    std::shared_ptr<const Cache>
    deviceLanguageTable(const std::optional<std::vector<platform::Locale>>& preferredLocales = std::nullopt);

    /// The locales whose tables are tried, in order: the given ones (else the main bundle's
    /// preferred localizations and then its development localization), each followed by its
    /// language-only locale when that differs, repeats removed.
    static std::vector<platform::Locale>
    candidateLocales(const std::optional<std::vector<platform::Locale>>& preferredLocales,
                     const platform::Bundle& mainBundle = platform::Bundle::main());

    /// The table file name of a locale: the identifier ("_" as "-", lower-cased) in the locale
    /// table, else its longest leading run of "-"-separated parts that is; nullopt when none is.
    static std::optional<std::string> fileName(const platform::Locale& locale);

    /// Loads the table of one locale; throws Error. A name that is not 1 to 35 letters, digits
    /// and "-" names no file (`fileNotFound`).
    Cache loadCache(const platform::Locale& locale) const;

    /// The largest decompressed size a table file may declare.
    static constexpr std::int64_t maximumTableSize = std::int64_t(64) << 20;

private:
    platform::Locked<std::shared_ptr<const platform::Bundle>> compressedStringsBundle_;
    const platform::Bundle& mainBundle_;
    // Empty until the first lookup; held across the whole first load, so concurrent first lookups
    // wait for it and the table loads once. Always taken before compressedStringsBundle_.
    platform::Locked<std::shared_ptr<const Cache>> deviceLanguageCache_;
};

} // namespace vtr
