#pragma once

// Table files for the localization tests: the reference encoder's tables in fixtures/, and tables
// made here from JSON text, stored in one raw LZFSE block.

#include "Tests/Support/TemporaryDirectory.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace localizationtest {

inline const std::filesystem::path kFixtures = LOCALIZATION_FIXTURES_DIR;

/// The shipped file format: the declared size (by default the content's), then an LZFSE stream.
inline std::string tableFile(const std::string& json,
                             std::optional<std::int64_t> declaredSize = std::nullopt) {
    std::string bytes;
    const auto putLE = [&](std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes.push_back(static_cast<char>(value >> (8 * i)));
        }
    };
    putLE(static_cast<std::uint64_t>(declaredSize.value_or(static_cast<std::int64_t>(json.size()))), 8);
    bytes += "bvx-";
    putLE(json.size(), 4);
    return bytes + json + "bvx$";
}

/// A resource folder whose CompressedStrings directory holds the given files.
class Resources {
public:
    /// Adds `<name>.json.lzfse` with these bytes.
    void add(const std::string& name, const std::string& bytes) {
        testsupport::writeFile(dir_ / "CompressedStrings" / (name + ".json.lzfse"), bytes);
    }
    /// Adds a copy of a fixture table ("es-419").
    void addFixture(const std::string& name) {
        add(name, testsupport::readFile(kFixtures / "tables" / "CompressedStrings" / (name + ".json.lzfse")));
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    testsupport::TemporaryDirectory dir_;
};

} // namespace localizationtest
