#pragma once

#include "Platform/Foundation/Bundle.h"

#include <memory>
#include <string>

namespace vtr {

/// An animation file in a resource bundle.
struct LottieAsset {
    std::string fileName;
    std::shared_ptr<const platform::Bundle> bundle;
};

} // namespace vtr
