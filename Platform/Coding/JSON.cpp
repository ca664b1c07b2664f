#include "Platform/Coding/JSON.h"

namespace platform::coding {

std::string JSONEncoder::write(const Value& tree) const { return write(tree, outputFormatting); }

} // namespace platform::coding
