// ferne-sign: signs the build's executables with the local development CA and checks signatures.
//
//   ferne-sign sign --team <TEAM> [--ca-dir <DIR>] <file>...   write <file>.sig
//   ferne-sign verify [--root <PEM>] <file>...                 check against a root certificate
//   ferne-sign root [--ca-dir <DIR>]                           print (and create) the CA's root path
//
// The CA lives outside the source tree: --ca-dir, else $FERNE_DEV_CA_DIR, else
// $XDG_DATA_HOME/ferne-dev-ca. Its keys are created there once, owner-only.

#include "Platform/Foundation/Error.h"
#include "Platform/Security/CodeSigner.h"
#include "Platform/Security/CodeVerifier.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace platform::security;

// Exit status 2 marks bad usage, apart from the 1 that a failed signing or verification gives.
int usage() {
    std::fputs("usage: ferne-sign sign --team <TEAM> [--ca-dir <DIR>] <file>...\n"
               "       ferne-sign verify [--root <PEM>] <file>...\n"
               "       ferne-sign root [--ca-dir <DIR>]\n",
               stderr);
    return 2;
}

struct Arguments {
    std::optional<std::string> team, caDirectory, root;
    std::vector<std::string> files;
};

// Reads everything after the command word, hence the start at 2. It does not check which option
// suits which command; main tests the combinations it needs. A repeated option keeps its last
// value, and nullopt means bad usage.
std::optional<Arguments> parse(int argc, char** argv) {
    Arguments arguments;
    for (int i = 2; i < argc; ++i) {
        std::string_view argument = argv[i];
        // Takes the next word and moves i past it, so the loop does not see it again: in "sign
        // --team A x", i goes from 2 to 3 here and the loop resumes at 4, with x as a file. The
        // word is taken as it is, even when it begins with two dashes.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (argument == "--team") {
            arguments.team = value();
            if (!arguments.team)
                return std::nullopt;
        } else if (argument == "--ca-dir") {
            arguments.caDirectory = value();
            if (!arguments.caDirectory)
                return std::nullopt;
        } else if (argument == "--root") {
            arguments.root = value();
            if (!arguments.root)
                return std::nullopt;
        } else if (argument.starts_with("--")) {
            return std::nullopt;
        } else {
            arguments.files.emplace_back(argument);
        }
    }
    return arguments;
}

// The default directory is looked up only when --ca-dir is absent.
DevelopmentCertificateAuthority authority(const Arguments& arguments) {
    return DevelopmentCertificateAuthority(arguments.caDirectory
                                               ? std::filesystem::path(*arguments.caDirectory)
                                               : DevelopmentCertificateAuthority::defaultDirectory());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    std::string_view command = argv[1];
    auto arguments = parse(argc, argv);
    if (!arguments) {
        return usage();
    }
    // A command whose conditions do not hold falls through to the usage return at the end: sign
    // without a team or files, verify without files, root with files, or an unknown word.
    try {
        if (command == "sign" && arguments->team && !arguments->files.empty()) {
            auto signer = authority(*arguments).signer(*arguments->team);
            // An exception leaves the loop, so the files after the failing one stay unsigned,
            // while nothing here undoes the ones before it.
            for (const auto& file : arguments->files) {
                signFile(signer, file);
            }
            return 0;
        }
        if (command == "verify" && !arguments->files.empty()) {
            auto verifier = arguments->root ? CodeVerifier::withRootCertificateFile(*arguments->root)
                                            : CodeVerifier::configured();
            int status = 0;
            for (const auto& file : arguments->files) {
                // Caught for each file, so one that fails does not stop the check of the others; a
                // single failure is enough to make the final status 1.
                try {
                    auto information = verifier->verifyExecutable(file);
                    std::printf("%s: team %s, signer %s\n", file.c_str(), information.teamIdentifier.c_str(),
                                information.signerName.c_str());
                } catch (const platform::Error& error) {
                    std::fprintf(stderr, "%s: %s\n", file.c_str(), error.description().c_str());
                    status = 1;
                }
            }
            return status;
        }
        if (command == "root" && arguments->files.empty()) {
            auto ca = authority(*arguments);
            // Called for its effect, before the path is printed; the result is not needed.
            ca.root();
            std::printf("%s\n", ca.rootCertificatePath().c_str());
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ferne-sign: %s\n", error.what());
        return 1;
    }
    return usage();
}
