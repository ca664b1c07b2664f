#include "CoreToolbelt/SourceLocation.h"

#include "Platform/Foundation/Hasher.h"

namespace vtr {

std::size_t SourceLocation::hashValue() const {
    return platform::hashValues(file, line, function);
}

} // namespace vtr
