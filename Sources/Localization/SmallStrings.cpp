/*
 * Finds the string table for the user's language, loads it once and answers lookups from it. The
 * first lookup turns the preferred locales into an ordered candidate list, maps each candidate to
 * a file name, then reads, decompresses and parses that file. The resulting table is cached under
 * a lock and shared by later lookups. Failures travel as `Error` values: a missing file only moves
 * the search on, while other errors end it with an empty cached table, after which lookups return
 * their fallback text.
 */
#include "Localization/SmallStrings.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Compression/LZFSE.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vtr {

namespace {

using platform::Locale;
using platform::URL;

/// Locale keys (lower case, "-" between parts) and the table file each is served by.
constexpr std::array<std::pair<std::string_view, std::string_view>, 151> kLocaleFileNames = {
    {{"am", "am"},
     {"ar", "ar"},
     {"bg", "bg"},
     {"bg-bg", "bg"},
     {"bn", "bn"},
     {"bn-bd", "bn"},
     {"bs", "bs"},
     {"bs-ba", "bs"},
     {"ca", "ca"},
     {"ca-es", "ca"},
     {"cs", "cs"},
     {"cs-cz", "cs"},
     {"da", "da"},
     {"da-dk", "da"},
     {"de", "de"},
     {"de-de", "de"},
     {"el", "el"},
     {"el-gr", "el"},
     {"en", "en"},
     {"en-us", "en"},
     {"es", "es"},
     {"es-es", "es"},
     {"es-419", "es-419"},
     {"es-ar", "es-419"},
     {"es-bo", "es-419"},
     {"es-br", "es-419"},
     {"es-bz", "es-419"},
     {"es-cl", "es-419"},
     {"es-co", "es-419"},
     {"es-cr", "es-419"},
     {"es-cu", "es-419"},
     {"es-do", "es-419"},
     {"es-ec", "es-419"},
     {"es-gt", "es-419"},
     {"es-hn", "es-419"},
     {"es-jp", "es-419"},
     {"es-mx", "es-419"},
     {"es-ni", "es-419"},
     {"es-pa", "es-419"},
     {"es-pe", "es-419"},
     {"es-pr", "es-419"},
     {"es-py", "es-419"},
     {"es-sv", "es-419"},
     {"es-us", "es-419"},
     {"es-uy", "es-419"},
     {"es-ve", "es-419"},
     {"et", "et"},
     {"et-ee", "et"},
     {"fi", "fi"},
     {"fi-fi", "fi"},
     {"fr", "fr"},
     {"fr-ca", "fr-CA"},
     {"fr-fr", "fr"},
     {"gu", "gu"},
     {"gu-in", "gu"},
     {"hi", "hi"},
     {"hi-in", "hi"},
     {"hr", "hr"},
     {"hr-hr", "hr"},
     {"hu", "hu"},
     {"hu-hu", "hu"},
     {"hy", "hy"},
     {"hy-am", "hy"},
     {"id", "id"},
     {"id-id", "id"},
     {"is", "is"},
     {"is-is", "is"},
     {"it", "it"},
     {"it-it", "it"},
     {"ja", "ja"},
     {"ja-jp", "ja"},
     {"ka", "ka"},
     {"ka-ge", "ka"},
     {"kk", "kk"},
     {"kn", "kn"},
     {"kn-in", "kn"},
     {"ko", "ko"},
     {"ko-kr", "ko"},
     {"lt", "lt"},
     {"lv-lv", "lv"},
     {"mk", "mk"},
     {"mk-mk", "mk"},
     {"ml", "ml"},
     {"mn", "mn"},
     {"mr", "mr"},
     {"mr-in", "mr"},
     {"ms", "ms"},
     {"ms-my", "ms"},
     {"my", "my"},
     {"my-mm", "my"},
     {"nb", "nb"},
     {"nb-no", "nb"},
     {"nl", "nl"},
     {"nl-nl", "nl"},
     {"pa", "pa"},
     {"pl", "pl"},
     {"pl-pl", "pl"},
     {"pt", "pt"},
     {"pt-br", "pt"},
     {"pt-pt", "pt-PT"},
     {"pt-ao", "pt-PT"},
     {"pt-ch", "pt-PT"},
     {"pt-cv", "pt-PT"},
     {"pt-fr", "pt-PT"},
     {"pt-gq", "pt-PT"},
     {"pt-gw", "pt-PT"},
     {"pt-lu", "pt-PT"},
     {"pt-mo", "pt-PT"},
     {"pt-mz", "pt-PT"},
     {"pt-st", "pt-PT"},
     {"pt-tl", "pt-PT"},
     {"ro", "ro"},
     {"ro-ro", "ro"},
     {"ru", "ru"},
     {"ru-ru", "ru"},
     {"sk", "sk"},
     {"sk-sk", "sk"},
     {"sl", "sl"},
     {"sl-si", "sl"},
     {"so", "so"},
     {"so-so", "so"},
     {"sq", "sq"},
     {"sq-al", "sq"},
     {"sr", "sr"},
     {"sr-rs", "sr"},
     {"sv", "sv"},
     {"sv-se", "sv"},
     {"sw", "sw"},
     {"sw-tz", "sw"},
     {"ta", "ta"},
     {"ta-in", "ta"},
     {"te", "te"},
     {"te-in", "te"},
     {"th", "th"},
     {"th-th", "th"},
     {"tl", "tl"},
     {"tr", "tr"},
     {"tr-tr", "tr"},
     {"uk", "uk"},
     {"uk-ua", "uk"},
     {"ur", "ur"},
     {"vi", "vi"},
     {"vi-vn", "vi"},
     {"zh", "zh"},
     {"zh-hans", "zh"},
     {"zh-hans-cn", "zh"},
     {"zh-tw", "zh-Hant"},
     {"zh-hant", "zh-Hant"},
     {"zh-hant-tw", "zh-Hant"},
     {"zh-hk", "zh-HK"},
     {"zh-hant-hk", "zh-HK"}}};

// Matching is exact, so the caller must already have lowered the case and turned "_" into "-". A
// miss is an ordinary result that lets `fileName` try a shorter key.
std::optional<std::string_view> fileNameOfKey(std::string_view key) {
    for (const auto& [k, file] : kLocaleFileNames) {
        if (k == key) {
            return file;
        }
    }
    return std::nullopt;
}

/// Only a short run of letters, digits and "-" becomes part of a path.
bool isSafeFileName(std::string_view name) {
    // The name may come straight from a caller's locale identifier. Refusing "/" and "." keeps the
    // path inside the tables' directory. The `unsigned char` parameter matters because `isalnum`
    // is undefined for negative values.
    return !name.empty() && name.size() <= 35 &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

/// A read-only mapping of a whole file, unmapped at scope exit.
class MappedFile {
public:
    // Takes over a successful `mmap` result; `size` must be the mapped length, since the
    // destructor passes it to `munmap`.
    MappedFile(const void* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    ~MappedFile() {
        if (bytes_ != nullptr) {
            ::munmap(const_cast<void*>(bytes_), size_);
        }
    }
    // A copy would unmap the same range twice.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(bytes_), size_}; }

private:
    const void* bytes_;
    std::size_t size_;
};

// Owns a descriptor and closes it at scope exit, also when an exception leaves the scope. A
// negative value, as from a failed `open`, is held but not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

using Error = SmallStrings::Error;

[[noreturn]] void failLoading(const URL& file, std::string why) {
    throw Error(Error::FailedLoadingFile{file, std::move(why)});
}

/// The decompressed content of a table file: its size field, then the LZFSE stream decoded into
/// a buffer of exactly that size.
std::string readTable(const std::string& path, const URL& file) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // These two codes mean there is no such file, which `deviceLanguageTable` answers by
        // trying the next candidate. Any other failure to open ends its search.
        if (errno == ENOENT || errno == ENOTDIR) {
            throw Error(Error::FileNotFound{file});
        }
        failLoading(file, platform::PosixError(errno, "open").description());
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        failLoading(file, platform::PosixError(errno, "fstat").description());
    }
    // `open` with read access also succeeds on a directory, and `st_size` is a content length only
    // for a regular file.
    if (!S_ISREG(status.st_mode)) {
        failLoading(file, "not a regular file");
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    // This has to come before the mapping, because `mmap` rejects a length of zero.
    if (size == 0) {
        return {}; // decodes to nothing
    }
    // The loop over the size field and `subspan(8)` below both rely on at least eight bytes.
    if (size < 8) {
        failLoading(file, "shorter than its size field");
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) {
        failLoading(file, platform::PosixError(errno, "mmap").description());
    }
    // From here on every exit, including the throws below, releases the mapping.
    const MappedFile map(mapped, size);
    const auto bytes = map.bytes();
    std::uint64_t field = 0;
    // The field is little-endian, so the loop starts at its last byte. The bytes 10 27 00 00 00 00
    // 00 00 (hex) give 0x2710, which is 10000.
    for (int i = 7; i >= 0; --i) {
        field = field << 8 | bytes[static_cast<std::size_t>(i)];
    }
    const auto declared = static_cast<std::int64_t>(field);
    // Read as signed, a field with its top bit set is negative and is refused too. The upper limit
    // is checked before the buffer is allocated, so a damaged field cannot request a huge one.
    if (declared <= 0 || declared > SmallStrings::maximumTableSize) {
        failLoading(file, "declared size " + std::to_string(declared) + " is outside 1 to " +
                              std::to_string(SmallStrings::maximumTableSize));
    }
    std::string content(static_cast<std::size_t>(declared), '\0');
    const std::size_t written = platform::compression::decodeLZFSE(
        {reinterpret_cast<std::uint8_t*>(content.data()), content.size()}, bytes.subspan(8));
    // A stream that decodes to fewer bytes than declared would otherwise leave trailing NUL
    // characters for the JSON parser.
    content.resize(written);
    return content;
}

// Accepts only a flat object whose values are all strings; a single value of another type rejects
// the whole table. `localeIdentifier` is stored with the strings and later tells callers which
// table answered.
SmallStrings::Cache parseTable(std::string_view json, std::string localeIdentifier) {
    platform::coding::Value tree;
    try {
        tree = platform::coding::JSONDecoder().parse(json);
    } catch (const platform::Error& error) {
        // `deviceLanguageTable` catches only this class's `Error`, so the decoder's exception is
        // converted here.
        throw Error(Error::FailedParsingJSON{error.description()});
    }
    // A lone scalar counts as a parsing failure, whereas an array is valid JSON with the wrong
    // content and gets the other error below.
    if (!tree.isObject() && !tree.isArray()) {
        throw Error(Error::FailedParsingJSON{"the top level is neither an object nor an array"});
    }
    if (!tree.isObject()) {
        throw Error(Error::InvalidJSONContent{});
    }
    SmallStrings::Cache cache;
    cache.localeIdentifier = std::move(localeIdentifier);
    cache.strings.reserve(tree.asObject().size());
    for (auto& [key, value] : tree.asObject()) {
        const auto* text = value.getIf<std::string>();
        if (text == nullptr) {
            throw Error(Error::InvalidJSONContent{});
        }
        cache.strings.emplace(key, *text);
    }
    return cache;
}

std::string inQuotes(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

} // namespace

std::string_view SmallStrings::Error::caseName() const {
    // The order must match the alternatives of the variant in `value_`, because its index selects
    // the name.
    static constexpr std::array<std::string_view, 7> names = {
        "fileNotFound",       "failedLoadingFile", "failedParsingJSON", "noLocalizationsFound",
        "cacheAlreadyLoaded", "missingBundleURL",  "invalidJSONContent"};
    return names[value_.index()];
}

// Gives the case name followed by its payload in parentheses, for example
// `noLocalizationsFound(["pt-BR", "pt"])`. Cases without a payload give the name alone.
std::string SmallStrings::Error::textualDescription() const {
    std::string payload = std::visit(
        [](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, FileNotFound>) {
                return c.file.absoluteString();
            } else if constexpr (std::is_same_v<C, FailedLoadingFile>) {
                return c.file.absoluteString() + ", " + c.underlyingError;
            } else if constexpr (std::is_same_v<C, FailedParsingJSON>) {
                return c.underlyingError;
            } else if constexpr (std::is_same_v<C, NoLocalizationsFound>) {
                std::string list = "[";
                for (const auto& locale : c.candidates) {
                    // The opening bracket is one character, so a longer list already has an entry
                    // and needs a separator.
                    list += (list.size() > 1 ? ", " : "") + inQuotes(locale.identifier());
                }
                return list + "]";
            } else {
                return {};
            }
        },
        value_);
    std::string text(caseName());
    // The case decides about the parentheses, not the payload's length, so an empty payload still
    // prints "()".
    if (std::holds_alternative<FileNotFound>(value_) || std::holds_alternative<FailedLoadingFile>(value_) ||
        std::holds_alternative<FailedParsingJSON>(value_) ||
        std::holds_alternative<NoLocalizationsFound>(value_)) {
        text += "(" + payload + ")";
    }
    return text;
}

// Only the domain and code go in here; the payload is found in `textualDescription`, which the
// loading report uses.
std::string SmallStrings::Error::description() const {
    return platform::bridgedErrorDescription(domain(), code());
}

// The bundle pointer shares ownership with an empty pointer, so it refers to the main bundle
// without ever deleting it. Initialization of the local static is thread-safe, so concurrent first
// calls get the same instance.
SmallStrings& SmallStrings::shared() {
    // Never destroyed: lookups may come from threads that outlive static destruction.
    static SmallStrings* const instance = new SmallStrings(
        std::shared_ptr<const platform::Bundle>(std::shared_ptr<void>(), &platform::Bundle::main()));
    return *instance;
}

SmallStrings::SmallStrings(std::shared_ptr<const platform::Bundle> bundle, const platform::Bundle& mainBundle)
    : compressedStringsBundle_(std::move(bundle)), mainBundle_(mainBundle) {}

// The returned locale is that of the table even when the key is missing and the text is the
// fallback. Arguments are then formatted for the table's language.
SmallStrings::LookUp SmallStrings::lookUp(const std::string& key,
                                          const std::optional<std::string>& defaultValue,
                                          const std::optional<std::vector<Locale>>& preferredLocales) {
    // Holding the shared pointer keeps the table alive while `found` points into it.
    const auto table = deviceLanguageTable(preferredLocales);
    const auto found = table->strings.find(key);
    if (found != table->strings.end()) {
        return {found->second, table->localeIdentifier};
    }
    return {defaultValue.value_or(key), table->localeIdentifier};
}

// The first call decides the table. Once it is cached, `preferredLocales` has no effect, whatever
// a later caller passes. Loading happens inside the lock, so threads arriving meanwhile wait for
// the result instead of loading it again.
std::shared_ptr<const SmallStrings::Cache>
SmallStrings::deviceLanguageTable(const std::optional<std::vector<Locale>>& preferredLocales) {
    std::optional<std::string> report;
    auto table = deviceLanguageCache_.withLock([&](std::shared_ptr<const Cache>& cache) {
        if (cache) {
            return cache;
        }
        const auto candidates = candidateLocales(preferredLocales, mainBundle_);
        try {
            std::optional<Cache> first;
            for (const auto& locale : candidates) {
                try {
                    auto loaded = loadCache(locale);
                    // Candidates come in order of preference, so a later table never replaces the
                    // first one that loaded.
                    if (!first) {
                        first = std::move(loaded);
                    }
                } catch (const Error& error) {
                    // A missing file is expected, as not every locale has a table. Anything else,
                    // such as invalid JSON, leaves the loop for the outer handler.
                    if (!std::holds_alternative<Error::FileNotFound>(error.value())) {
                        throw;
                    }
                }
            }
            // A table without entries is treated like no table at all.
            if (!first || first->strings.empty()) {
                throw Error(Error::NoLocalizationsFound{candidates});
            }
            cache = std::make_shared<const Cache>(std::move(*first));
        } catch (const Error& error) {
            report = error.textualDescription();
            // The failure is cached as well: later calls get this empty table, report nothing and
            // do not touch the files again.
            cache = std::make_shared<const Cache>(Cache{{}, Locale::current().identifier()});
        }
        return cache;
    });
    // Written outside the lock; only the call that filled the table has a report.
    if (report) {
        const std::string line = "Error loading localization: " + *report + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    return table;
}

// Lists the locales to try, best first, without duplicates. Preferences "pt-BR" and "en" give
// "pt-BR", "pt", "en". A list passed by the caller replaces the bundle's languages entirely, so an
// empty one leaves no candidates.
std::vector<Locale> SmallStrings::candidateLocales(const std::optional<std::vector<Locale>>& preferredLocales,
                                                   const platform::Bundle& mainBundle) {
    std::vector<Locale> start;
    if (preferredLocales) {
        start = *preferredLocales;
    } else {
        for (auto& identifier : mainBundle.preferredLocalizations()) {
            start.emplace_back(std::move(identifier));
        }
        // The development language goes last, so it serves only after the preferred ones.
        if (auto development = mainBundle.developmentLocalization()) {
            start.emplace_back(std::move(*development));
        }
    }
    std::vector<Locale> candidates;
    const auto add = [&](Locale locale) {
        if (std::find(candidates.begin(), candidates.end(), locale) == candidates.end()) {
            candidates.push_back(std::move(locale));
        }
    };
    for (const auto& locale : start) {
        add(locale);
        // The bare language follows its regional form directly, ahead of the next preference, so
        // "fr-CA" falls back to "fr" before another language is tried.
        if (auto language = locale.languageCode(); language && *language != locale.identifier()) {
            add(Locale(*language));
        }
    }
    return candidates;
}

// Normalizes the identifier to the form of the table's keys, then looks for the whole key and
// after that for ever shorter prefixes. "es_MX" becomes "es-mx" and matches "es-419" at once;
// "de_AT" has no entry, so its prefix "de" decides.
std::optional<std::string> SmallStrings::fileName(const Locale& locale) {
    std::string key = locale.identifier();
    std::replace(key.begin(), key.end(), '_', '-');
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (auto file = fileNameOfKey(key)) {
        return std::string(*file);
    }
    std::vector<std::string_view> parts;
    for (std::string_view rest = key; !rest.empty();) {
        const auto dash = rest.find('-');
        // A dash at the front means an empty part, which is dropped; "de--at" yields "de" and
        // "at".
        if (dash != 0) {
            parts.push_back(rest.substr(0, dash));
        }
        rest = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
    }
    // Runs from one part fewer than the whole down to a single part. The longest prefix must win:
    // "zh-hant-mo" finds "zh-hant" and so "zh-Hant", while starting from "zh" would choose the
    // wrong script. With no parts or one, the body does not run.
    for (std::size_t n = parts.size(); n-- > 1;) {
        std::string prefix;
        for (std::size_t i = 0; i < n; ++i) {
            prefix += (i > 0 ? "-" : "");
            prefix += parts[i];
        }
        if (auto file = fileNameOfKey(prefix)) {
            return std::string(*file);
        }
    }
    return std::nullopt;
}

SmallStrings::Cache SmallStrings::loadCache(const Locale& locale) const {
    // A locale unknown to the key list can still have a table under its canonical identifier.
    const std::string name =
        fileName(locale).value_or(Locale::canonicalLanguageIdentifier(locale.identifier()));
    // The local copy keeps one bundle in use for the rest of the call.
    const auto bundle = compressedStringsBundle_.load();
    if (!bundle) {
        throw Error(Error::MissingBundleURL{});
    }
    const URL directory = bundle->resourceURL().appendingPathComponent("CompressedStrings", true);
    // An unusable name is reported as a missing file, so the search continues with the next
    // candidate.
    if (!isSafeFileName(name)) {
        throw Error(Error::FileNotFound{directory.appendingPathComponent(name)});
    }
    const URL file = directory.appendingPathComponent(name + ".json.lzfse");
    // The table is labelled with its file name, not the requested locale: a request for "es-MX" is
    // answered as "es-419".
    return parseTable(readTable(file.path(), file), name);
}

} // namespace vtr
