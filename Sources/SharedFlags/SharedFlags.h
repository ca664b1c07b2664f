#pragma once

#include "Platform/Coding/RawValueEnum.h"

#include <utility>

namespace vtr {

// Namespaces shared by the maker's apps for their experiments and configs. The keys and
// parameters that belong in them are declared by the features that read them.

struct NativeSmsMfaExperiment {
    NativeSmsMfaExperiment() = delete;
};

struct NoAuthLaunchDisclosureExperiment {
    NoAuthLaunchDisclosureExperiment() = delete;
};

/// Parameter names of the free-sign-up hint experiment.
enum class HintForFreeSignupExperimentParameters { isEnabled };
constexpr auto codingRawValues(HintForFreeSignupExperimentParameters) {
    return platform::coding::rawValues(
        std::pair{HintForFreeSignupExperimentParameters::isEnabled, "is_enabled"});
}

struct AuthScreenImprovementExperiment {
    AuthScreenImprovementExperiment() = delete;
};

struct EmailPasswordSignUpExperiment {
    EmailPasswordSignUpExperiment() = delete;
};

struct ThemeColorConfiguration {
    ThemeColorConfiguration() = delete;
};

} // namespace vtr
