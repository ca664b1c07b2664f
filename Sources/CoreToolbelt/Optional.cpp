/*
 * Cuts a source path to its last folder and file name, so "a/b/C.cpp" gives "b/C.cpp"; slashless
 * paths stay whole.
 */
#include "CoreToolbelt/Optional.h"

namespace vtr {

std::string fileID(std::string_view path) {
    auto last = path.rfind('/');
    if (last == std::string_view::npos)
        return std::string(path);
    auto folder = last == 0 ? std::string_view::npos : path.rfind('/', last - 1);
    return std::string(folder == std::string_view::npos ? path : path.substr(folder + 1));
}

} // namespace vtr
