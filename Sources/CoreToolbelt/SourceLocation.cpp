#include "CoreToolbelt/SourceLocation.h"

#include "CoreToolbelt/Hashing.h"

namespace vtr {

std::size_t SourceLocation::hashValue() const {
    return hashValues(file, line, function);
}

} // namespace vtr
