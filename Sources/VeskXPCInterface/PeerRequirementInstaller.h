#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/XPC/Listener.h"
#include "Platform/XPC/NativeListener.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace vtr {

/// Why a peer requirement could not be installed on a listener. Describes itself as its case name
/// with the labelled value in parentheses, e.g. `missingPrivateStorage(name: "_listener")`.
class VeskXPCPeerRequirementInstallerError : public platform::BridgedError {
public:
    /// The listener's low-level object could not be reached; `name` is always "_listener".
    struct MissingPrivateStorage {
        std::string name;
        friend bool operator==(const MissingPrivateStorage&, const MissingPrivateStorage&) = default;
    };
    /// The low-level call returned a non-zero result.
    struct FailedToSetRequirement {
        std::int32_t resultCode;
        friend bool operator==(const FailedToSetRequirement&, const FailedToSetRequirement&) = default;
    };
    /// The running code's signing team identifier cannot be read or is empty.
    struct MissingTeamIdentifier {
        friend bool operator==(const MissingTeamIdentifier&, const MissingTeamIdentifier&) = default;
    };
    using Case = std::variant<MissingPrivateStorage, FailedToSetRequirement, MissingTeamIdentifier>;

    static VeskXPCPeerRequirementInstallerError missingPrivateStorage(std::string name) {
        return VeskXPCPeerRequirementInstallerError(MissingPrivateStorage{std::move(name)});
    }
    static VeskXPCPeerRequirementInstallerError failedToSetRequirement(std::int32_t resultCode) {
        return VeskXPCPeerRequirementInstallerError(FailedToSetRequirement{resultCode});
    }
    static VeskXPCPeerRequirementInstallerError missingTeamIdentifier() {
        return VeskXPCPeerRequirementInstallerError(MissingTeamIdentifier{});
    }

    const Case& errorCase() const { return case_; }
    /// "missingPrivateStorage", "failedToSetRequirement" or "missingTeamIdentifier".
    std::string caseName() const;

    /// The domain is "VeskXPCInterface.VeskXPCPeerRequirementInstallerError", the code the case's
    /// position in declaration order.
    std::string description() const override;

    friend bool operator==(const VeskXPCPeerRequirementInstallerError& a,
                           const VeskXPCPeerRequirementInstallerError& b) {
        return a.case_ == b.case_;
    }

private:
    explicit VeskXPCPeerRequirementInstallerError(Case value)
        : BridgedError("VeskXPCInterface.VeskXPCPeerRequirementInstallerError",
                       static_cast<long>(value.index())),
          case_(std::move(value)) {}
    Case case_;
};

/// Hands a code-signing requirement to a listener's low-level object. `listener` is that object,
/// or null when it cannot be reached. Returns true when the requirement was handed over, with the
/// low-level result code (0: peers not meeting it are refused) in `*result`; false when it was not
/// (`*result` is untouched when the object is missing, and -1 on a platform without the call).
bool VeskXPCInstallListenerPeerCodeSigningRequirement(platform::xpc::NativeListener* listener,
                                                      const char* requirement, std::int32_t* result);

/// The signing team identifier of the running code; nullopt when unsigned.
std::optional<std::string> ownSigningTeamIdentifier();

/// Admits only peers signed by our own team: installs the requirement
///   anchor apple generic and certificate leaf[subject.OU] = "<team identifier>"
/// on an inactive listener (before `activate()`). Does nothing on platforms older than 14.4.
/// Throws VeskXPCPeerRequirementInstallerError.
void installPeerRequirement(
    platform::xpc::NativeListener* listener,
    const std::function<std::optional<std::string>()>& signingTeamIdentifier = ownSigningTeamIdentifier);

inline void installPeerRequirement(platform::xpc::Listener& listener) {
    installPeerRequirement(&listener.nativeHandle());
}

} // namespace vtr
