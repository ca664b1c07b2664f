#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace vtr::proto::testing {

/// The schema's .proto files as the library compiles them, named from the import root
/// (VTR_PROTOBUF_SCHEMA_FILES, set by the build).
inline std::vector<std::string> schemaFileNames() {
    const std::string names = VTR_PROTOBUF_SCHEMA_FILES;
    std::vector<std::string> files;
    for (std::size_t start = 0; start < names.size();) {
        const std::size_t end = std::min(names.find(',', start), names.size());
        files.push_back(names.substr(start, end - start));
        start = end + 1;
    }
    return files;
}

} // namespace vtr::proto::testing
