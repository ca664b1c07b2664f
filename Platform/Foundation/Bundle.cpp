/*
 * Opens a directory as a bundle, parses its Info.plist once through libplist and answers key
 * lookups from the copied result. Opening a directory reads the file into a byte string and hands
 * it to the parser, while an embedded plist goes straight to that parser, so both give the same
 * kind of dictionary. A missing, oversized or unparsable plist yields an empty dictionary instead
 * of an error. Top-level values and the texts inside nested dictionaries live in two separate
 * maps, both filled in one pass and not changed by the lookups.
 */
#include "Platform/Foundation/Bundle.h"

#include "Platform/Foundation/Locale.h"

#include <plist/plist.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace platform {

namespace {

// In bytes: 1 << 20 is 1,048,576, and a plist of exactly that size is still accepted.
constexpr std::uintmax_t kMaximumInfoPlistSize = 1 << 20;

Bundle::Info parseInfoDictionary(std::string_view bytes);

Bundle::Info readInfoDictionary(const std::filesystem::path& file) {
    Bundle::Info info;
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    // A missing file makes `file_size` set `error`, so a directory without a plist leaves here
    // with an empty dictionary.
    if (error || size == 0 || size > kMaximumInfoPlistSize) {
        return info;
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parseInfoDictionary(bytes);
}

std::optional<std::string> textOf(plist_t node) {
    if (plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    // libplist hands out a heap copy of the text, which the caller owns and must release with
    // `free`.
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string value(text != nullptr ? text : "");
    free(text);
    return value;
}

/// The text members of a dictionary node; other members are left out.
std::map<std::string, std::string> textsOf(plist_t dictionary) {
    std::map<std::string, std::string> texts;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(dictionary, &iterator);
    while (iterator != nullptr) {
        char* key = nullptr;
        plist_t node = nullptr;
        plist_dict_next_item(dictionary, iterator, &key, &node);
        // The iterator pointer doesn't become null while looping; a null key marks the end and is
        // what stops the loop.
        if (key == nullptr) {
            break;
        }
        if (auto text = textOf(node)) {
            texts.emplace(key, std::move(*text));
        }
        // The key is a copy owned here, but `node` still belongs to the tree and must not be
        // freed.
        free(key);
    }
    free(iterator);
    return texts;
}

Bundle::Info parseInfoDictionary(std::string_view bytes) {
    Bundle::Info info;
    if (bytes.empty() || bytes.size() > kMaximumInfoPlistSize) {
        return info;
    }
    plist_t root = nullptr;
    // The size check above keeps the length well inside 32 bits, so the cast loses nothing.
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    if (root == nullptr) {
        return info;
    }
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(root, &iterator);
        while (iterator != nullptr) {
            char* key = nullptr;
            plist_t node = nullptr;
            plist_dict_next_item(root, iterator, &key, &node);
            if (key == nullptr) {
                break;
            }
            // Types without a case below stay `Other`, so their key is still found as present.
            Bundle::InfoValue value = Bundle::Other{};
            switch (plist_get_node_type(node)) {
            case PLIST_STRING:
                value = *textOf(node);
                break;
            case PLIST_DICT:
                // The texts go to the side map while `value` stays `Other`: a dictionary under
                // "NSExtension" gets an entry in both maps.
                info.dictionaryTexts.emplace(key, textsOf(node));
                break;
            case PLIST_UINT: {
                std::uint64_t number = 0;
                plist_get_uint_val(node, &number);
                value = static_cast<std::int64_t>(number);
                break;
            }
            case PLIST_REAL: {
                double number = 0;
                plist_get_real_val(node, &number);
                value = number;
                break;
            }
            case PLIST_BOOLEAN: {
                std::uint8_t flag = 0;
                plist_get_bool_val(node, &flag);
                value = flag != 0;
                break;
            }
            default:
                break;
            }
            info.values.emplace(key, std::move(value));
            free(key);
        }
        free(iterator);
    }
    // Releases every node at once; all values were copied into `info` before this.
    plist_free(root);
    return info;
}

} // namespace

// `url_` reads the member `path_`, as the parameter has been moved from by then; this relies on
// `path_` being declared before `url_`.
Bundle::Bundle(std::filesystem::path path, Info info)
    : path_(std::move(path)), url_(URL::fileURL(path_.string(), true)), info_(std::move(info.values)),
      dictionaryTexts_(std::move(info.dictionaryTexts)) {}

std::shared_ptr<Bundle> Bundle::at(const URL& url) {
    if (!url.isFileURL()) {
        return nullptr;
    }
    return at(std::filesystem::path(url.path()));
}

std::shared_ptr<Bundle> Bundle::at(const std::filesystem::path& directory) {
    std::error_code error;
    if (directory.empty() || !std::filesystem::is_directory(directory, error)) {
        return nullptr;
    }
    // Without a trailing separator, so that the path's last component is the bundle's name.
    std::filesystem::path path = directory.lexically_normal();
    // "/opt/Foo.app/" has an empty filename, so its parent "/opt/Foo.app" is taken; "/" is its own
    // root and stays as it is.
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
        path = path.parent_path();
    }
    auto contents = path / "Contents" / "Info.plist";
    auto flat = path / "Info.plist";
    // An existing Contents/Info.plist decides alone: if it can't be parsed the dictionary is
    // empty, and the flat file is not tried.
    auto info =
        std::filesystem::exists(contents, error) ? readInfoDictionary(contents) : readInfoDictionary(flat);
    // The constructor is private, which rules out `std::make_shared`.
    return std::shared_ptr<Bundle>(new Bundle(std::move(path), std::move(info)));
}

// For "/opt/Foo.app/Contents/MacOS/foo" two parents above "MacOS" give "/opt/Foo.app". Other
// layouts use the executable's own directory, and the result is null when that is no directory.
std::shared_ptr<Bundle> Bundle::containing(const std::filesystem::path& executable) {
    std::filesystem::path directory = executable.parent_path();
    if (directory.filename() == "MacOS" && directory.parent_path().filename() == "Contents") {
        if (auto bundle = at(directory.parent_path().parent_path())) {
            return bundle;
        }
    }
    return at(directory);
}

namespace {
// A function-local static is initialized on first use, so the view can be set even during static
// initialization elsewhere.
std::string_view& embeddedInfoPlist() {
    static std::string_view plist;
    return plist;
}
} // namespace

// Only the view is kept, so the bytes must stay alive until the first `main()` has parsed them. A
// call after that doesn't change the main bundle.
void Bundle::setEmbeddedInfoPlist(std::string_view plist) {
    embeddedInfoPlist() = plist;
}

const Bundle& Bundle::main() {
    static const std::shared_ptr<Bundle> bundle = [] {
        std::error_code error;
        auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error && !embeddedInfoPlist().empty()) {
            // A bare executable that carries its own Info.plist: its bundle is its directory and
            // its information is what it was built with, whatever lies on disk now.
            return std::shared_ptr<Bundle>(
                new Bundle(executable.parent_path(), parseInfoDictionary(embeddedInfoPlist())));
        }
        std::shared_ptr<Bundle> found = error ? nullptr : containing(executable);
        // Falling back to "/" with an empty dictionary keeps the pointer non-null, which the
        // dereference below needs.
        return found ? found : std::shared_ptr<Bundle>(new Bundle("/", Info{}));
    }();
    return *bundle;
}

// Looks at the disk on each call and doesn't check that "Resources" itself exists.
URL Bundle::resourceURL() const {
    std::error_code error;
    if (std::filesystem::is_directory(path_ / "Contents", error)) {
        return URL::fileURL((path_ / "Contents" / "Resources").string(), true);
    }
    return url_;
}

std::optional<std::string> Bundle::developmentLocalization() const {
    return stringForInfoDictionaryKey("CFBundleDevelopmentRegion");
}

std::vector<std::string> Bundle::preferredLocalizations() const {
    return Locale::preferredLanguages();
}

// An empty identifier counts as missing, whereas `developmentLocalization` passes an empty string
// through.
std::optional<std::string> Bundle::bundleIdentifier() const {
    auto identifier = stringForInfoDictionaryKey("CFBundleIdentifier");
    return identifier && !identifier->empty() ? identifier : std::nullopt;
}

std::optional<Bundle::InfoValue> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    auto found = info_.find(key);
    return found == info_.end() ? std::nullopt : std::optional(found->second);
}

// Numbers and booleans are not converted to text; they give nullopt just like a missing key.
std::optional<std::string> Bundle::stringForInfoDictionaryKey(const std::string& key) const {
    auto found = info_.find(key);
    if (found == info_.end() || !std::holds_alternative<std::string>(found->second)) {
        return std::nullopt;
    }
    return std::get<std::string>(found->second);
}

std::optional<std::string> Bundle::stringInInfoDictionary(const std::string& dictionaryKey,
                                                          const std::string& key) const {
    auto dictionary = dictionaryTexts_.find(dictionaryKey);
    if (dictionary == dictionaryTexts_.end()) {
        return std::nullopt;
    }
    auto found = dictionary->second.find(key);
    return found == dictionary->second.end() ? std::nullopt : std::optional(found->second);
}

} // namespace platform
