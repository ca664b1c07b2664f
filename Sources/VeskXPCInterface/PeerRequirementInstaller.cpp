/*
 * Limits a listener to peers signed by the running process's own team. The installer checks the
 * platform release, gets the team identifier from the supplied function, builds the requirement
 * text and passes it to the low-level wrapper. The wrapper reports through a boolean and a result
 * code, which the installer turns into two different exceptions.
 */
#include "VeskXPCInterface/PeerRequirementInstaller.h"

#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/OperatingSystemVersion.h"
#include "Platform/Security/CodeVerifier.h"

namespace vtr {

namespace {

constexpr platform::OperatingSystemVersion kPeerRequirementRelease{14, 4, 0};

} // namespace

std::string VeskXPCPeerRequirementInstallerError::caseName() const {
    // Indexed by the variant's position, so the order must match the alternatives of `Case`: a
    // FailedToSetRequirement has index 1 and gives "failedToSetRequirement".
    static constexpr const char* names[] = {"missingPrivateStorage", "failedToSetRequirement",
                                            "missingTeamIdentifier"};
    return names[case_.index()];
}

std::string VeskXPCPeerRequirementInstallerError::description() const {
    if (const auto* storage = std::get_if<MissingPrivateStorage>(&case_)) {
        return caseName() + "(name: " + platform::quotedString(storage->name) + ")";
    }
    // A result code of 22 reads "failedToSetRequirement(resultCode: 22)".
    if (const auto* failure = std::get_if<FailedToSetRequirement>(&case_)) {
        return caseName() + "(resultCode: " + std::to_string(failure->resultCode) + ")";
    }
    return caseName();
}

bool VeskXPCInstallListenerPeerCodeSigningRequirement(platform::xpc::NativeListener* listener,
                                                      const char* requirement, std::int32_t* result) {
    if (listener == nullptr) {
        return false;
    }
    if (!platform::ProcessInfo::isOperatingSystemAtLeast(kPeerRequirementRelease)) {
        *result = -1;
        return false;
    }
    *result = listener->setPeerCodeSigningRequirement(requirement);
    return true;
}

std::optional<std::string> ownSigningTeamIdentifier() {
    auto information = platform::security::copySelfSigningInformation();
    if (!information) {
        return std::nullopt;
    }
    return information->teamIdentifier;
}

void installPeerRequirement(platform::xpc::NativeListener* listener,
                            const std::function<std::optional<std::string>()>& signingTeamIdentifier) {
    // Returning before the identifier is read means an unsigned process does not throw on an older
    // release. It also keeps the wrapper's -1 case from being reported as missing storage.
    if (!platform::ProcessInfo::isOperatingSystemAtLeast(kPeerRequirementRelease)) {
        return;
    }
    auto teamIdentifier = signingTeamIdentifier();
    if (!teamIdentifier || teamIdentifier->empty()) {
        throw VeskXPCPeerRequirementInstallerError::missingTeamIdentifier();
    }
    std::string requirement =
        "anchor apple generic and certificate leaf[subject.OU] = \"" + *teamIdentifier + "\"";
    std::int32_t result = 0;
    // The release was checked above, so false here can only mean that `listener` is null.
    if (!VeskXPCInstallListenerPeerCodeSigningRequirement(listener, requirement.c_str(), &result)) {
        throw VeskXPCPeerRequirementInstallerError::missingPrivateStorage("_listener");
    }
    if (result != 0) {
        throw VeskXPCPeerRequirementInstallerError::failedToSetRequirement(result);
    }
}

} // namespace vtr
