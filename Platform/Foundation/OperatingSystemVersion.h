#pragma once

#include <compare>
#include <optional>

namespace platform {

/// A platform release as major.minor.patch, ordered.
struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;

    friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

/// The platform release that version-gated code tests against. On Linux it is the release level
/// whose interfaces the stand-ins provide: 15.0, which has the listener peer-requirement
/// installer but not the listener option that takes a same-team requirement at creation.
/// Tests replace it to drive other gates.
class ProcessInfo {
public:
    static constexpr OperatingSystemVersion platformLevel{15, 0, 0};

    static OperatingSystemVersion operatingSystemVersion();
    static bool isOperatingSystemAtLeast(OperatingSystemVersion version) {
        return operatingSystemVersion() >= version;
    }
    /// Replaces the reported version process-wide; nullopt restores `platformLevel`.
    static void setOperatingSystemVersion(std::optional<OperatingSystemVersion> version);
};

} // namespace platform
