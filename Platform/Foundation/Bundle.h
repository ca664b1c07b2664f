#pragma once

#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

/// A directory with an information property list: `<Name>.app/Contents/Info.plist`, or a flat
/// bundle with `Info.plist` at its top. Read once, when the bundle is opened (libplist; XML or
/// binary).
class Bundle {
public:
    /// A value of the information dictionary. Arrays, dictionaries, dates and data are kept only
    /// as present (`Other`); the system reads scalars, and the texts directly inside a dictionary
    /// (`stringInInfoDictionary`).
    struct Other {
        friend bool operator==(const Other&, const Other&) = default;
    };
    using InfoValue = std::variant<std::string, std::int64_t, double, bool, Other>;

    /// The bundle at a directory URL; nullptr when it names no directory. A directory without an
    /// Info.plist (or with an unreadable one) is a bundle with an empty information dictionary.
    static std::shared_ptr<Bundle> at(const URL& url);
    static std::shared_ptr<Bundle> at(const std::filesystem::path& directory);

    /// The bundle of the running executable (found from /proc/self/exe), made once.
    static const Bundle& main();
    /// For a bare executable that embeds its Info.plist (XML or binary): call before the first
    /// `main()`; `main()` is then the executable's directory with that information dictionary.
    static void setEmbeddedInfoPlist(std::string_view plist);
    /// The bundle an executable belongs to: `<B>` for `<B>/Contents/MacOS/<executable>`, otherwise
    /// the executable's directory.
    static std::shared_ptr<Bundle> containing(const std::filesystem::path& executable);

    /// The bundle's directory as a file URL (with a trailing slash).
    const URL& bundleURL() const { return url_; }
    const std::filesystem::path& bundlePath() const { return path_; }

    /// The directory of the bundle's resources: `Contents/Resources` in a bundle with a
    /// `Contents` directory, else the bundle's own directory (a flat bundle).
    URL resourceURL() const;
    /// CFBundleDevelopmentRegion, the localization the bundle was written in, when present.
    std::optional<std::string> developmentLocalization() const;
    /// The localizations to present, most preferred first: the user's languages from the
    /// environment (`Locale::preferredLanguages`), since bundles here carry no per-language
    /// folders to match them against.
    std::vector<std::string> preferredLocalizations() const;

    /// CFBundleIdentifier, when present and a non-empty string.
    std::optional<std::string> bundleIdentifier() const;
    /// The information dictionary's value for a key (`object(forInfoDictionaryKey:)`).
    std::optional<InfoValue> objectForInfoDictionaryKey(const std::string& key) const;
    /// The value for a key when it is a string; nullopt when it is missing or of another type.
    std::optional<std::string> stringForInfoDictionaryKey(const std::string& key) const;
    /// The text under `key` inside the dictionary under `dictionaryKey` ("NSExtension" /
    /// "NSExtensionPointIdentifier"); nullopt when either is missing or of another type.
    std::optional<std::string> stringInInfoDictionary(const std::string& dictionaryKey,
                                                      const std::string& key) const;

    /// The information dictionary as read: its values, and the texts one level inside each
    /// dictionary value.
    struct Info {
        std::map<std::string, InfoValue> values;
        std::map<std::string, std::map<std::string, std::string>> dictionaryTexts;
    };

private:
    Bundle(std::filesystem::path path, Info info);

    std::filesystem::path path_;
    URL url_;
    std::map<std::string, InfoValue> info_;
    std::map<std::string, std::map<std::string, std::string>> dictionaryTexts_;
};

} // namespace platform
