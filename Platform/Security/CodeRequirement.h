#pragma once

#include "Platform/Security/CodeVerifier.h"
#include "Platform/Security/SigningInformation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform::security {

/// A code requirement in the requirement language's text form, reduced to what this system uses:
/// clauses joined by `and`, each one of
///   anchor apple generic                     the signature chains to the maker's root certificate
///   certificate leaf[subject.OU] = "<text>"  the leaf's organisational unit (the signing team)
///   certificate leaf[subject.CN] = "<text>"  the leaf's common name
/// The anchor clause is mandatory: no code that fails to chain to the maker's root is ever trusted.
/// Values may be quoted (with \" and \\ escapes) or bare words.
class CodeRequirement {
public:
    /// Throws CodeSigningError (requirementInvalid) when the text does not parse.
    static CodeRequirement parse(std::string_view text);

    const std::string& text() const { return text_; }
    /// Whether verified signing information meets the leaf clauses.
    bool isSatisfiedBy(const SigningInformation& information) const;

private:
    enum class Field { organisationalUnit, commonName };
    struct LeafClause {
        Field field;
        std::string value;
    };

    std::string text_;
    std::vector<LeafClause> leafClauses_;
};

/// A check of connecting peers: true when the executable of process `pid` (owned by `uid`) is
/// signed, chains to the verifier's root, and meets the requirement. Refusals are logged.
using PeerCodeCheck = std::function<bool(pid_t pid, uid_t uid)>;

/// Compiles requirement text into a peer check against `verifier` (the configured root when
/// null). Returns 0 and sets `check`, or the OSStatus of the failure (requirementInvalid when the
/// text does not parse, untrusted when no root certificate can be loaded).
std::int32_t makePeerCodeCheck(std::string_view requirementText, PeerCodeCheck& check,
                               std::shared_ptr<CodeVerifier> verifier = nullptr);

} // namespace platform::security
