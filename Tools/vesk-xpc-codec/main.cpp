// vesk-xpc-codec: turns the JSON rendering of a broker message into its wire bytes (CBOR) and
// back, so that peers written in other languages can check what they send and read.
//
//   vesk-xpc-codec encode [--hex] <Type>   JSON on stdin  -> CBOR on stdout
//   vesk-xpc-codec decode [--hex] <Type>   CBOR on stdin  -> JSON on stdout
//   vesk-xpc-codec diag [--hex]            CBOR on stdin  -> diagnostic notation, no type needed
//   vesk-xpc-codec types                   the type names encode and decode accept
//
// Both directions go through the message model, so the output holds exactly what the model holds
// (unknown keys are dropped) and a document that is no value of the type fails with the decoding
// error and its coding path. In the JSON rendering a UUID is its 36-character text and a URL its
// absolute string; everything else has the same tree as on the wire.

#include "Tools/vesk-xpc-codec/Diagnostic.h"

#include "VeskXPCInterface/VeskXPCInterface.h"

#include "Platform/Coding/Coding.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace coding = platform::coding;
using namespace vtr::VeskXPC;

// Hides the C++ type behind two functions, so that run can pick a type by its name at run time.
// The name is a view and must refer to text that outlives the table, as the string literals in
// codecs do.
struct TypeCodec {
    std::string_view name;
    std::function<coding::Bytes(std::string_view json)> encode;
    std::function<std::string(std::span<const std::uint8_t> cbor)> decode;
};

// The type is fixed at compile time inside the two lambdas, which capture nothing. Each one
// decodes into T and encodes the result, so input that is no T throws before any output exists.
template <typename T>
TypeCodec codecFor(std::string_view name) {
    return {name,
            [](std::string_view json) {
                return coding::CBOREncoder().encode(coding::JSONDecoder().decode<T>(json));
            },
            [](std::span<const std::uint8_t> cbor) {
                coding::JSONEncoder encoder;
                // Indented for reading, with slashes left plain so that URLs stay legible.
                encoder.outputFormatting = coding::JSONEncoder::OutputFormatting::prettyPrinted |
                                           coding::JSONEncoder::OutputFormatting::withoutEscapingSlashes;
                return encoder.encode(coding::CBORDecoder().decode<T>(cbor)) + "\n";
            }};
}

// Built on first use and never changed afterwards, so the pointers findCodec returns stay valid
// until exit. A new message type becomes available to encode, decode and types by adding one line
// here. Nested types are listed under dotted names, such as Request.Content.
const std::vector<TypeCodec>& codecs() {
    static const std::vector<TypeCodec> all = {
        codecFor<HandshakeRequest>("HandshakeRequest"),
        codecFor<HandshakeResponse>("HandshakeResponse"),
        codecFor<Request>("Request"),
        codecFor<Response>("Response"),
        codecFor<Connect>("Connect"),
        codecFor<CancelRequest>("CancelRequest"),
        codecFor<Request::Content>("Request.Content"),
        codecFor<Response::State>("Response.State"),
        codecFor<Response::UpdateContent>("Response.UpdateContent"),
        codecFor<Response::FinishedContent>("Response.FinishedContent"),
        codecFor<vtr::VeskXPCError>("VeskXPCError"),
        codecFor<WrenkFailure>("WrenkFailure"),
        codecFor<VeskAgentStartConfig>("VeskAgentStartConfig"),
        codecFor<Profile>("Profile"),
        codecFor<ProfileAvatar>("ProfileAvatar"),
        codecFor<VeskAgentApprovalRequest>("VeskAgentApprovalRequest"),
        codecFor<VeskAgentApprovalResponseRequest>("VeskAgentApprovalResponseRequest"),
        codecFor<VeskAgentCotUpdate>("VeskAgentCotUpdate"),
        codecFor<VeskAgentCoTMessage>("VeskAgentCoTMessage"),
        codecFor<VeskWrenkFeedbackUploadRequest>("VeskWrenkFeedbackUploadRequest"),
        codecFor<VeskWrenkFeedbackUploadResult>("VeskWrenkFeedbackUploadResult"),
        codecFor<VeskLaunchTracingStatus>("VeskLaunchTracingStatus"),
        codecFor<VeskLaunchTracingStartConfig>("VeskLaunchTracingStartConfig"),
        codecFor<VeskLaunchTracingStartResult>("VeskLaunchTracingStartResult"),
        codecFor<VeskLaunchTracingResult>("VeskLaunchTracingResult"),
        codecFor<VeskAgentFinalResponse>("VeskAgentFinalResponse"),
    };
    return all;
}

// The match is exact, including case, and null means the name is not in the table.
const TypeCodec* findCodec(std::string_view name) {
    for (const auto& codec : codecs()) {
        if (codec.name == name)
            return &codec;
    }
    return nullptr;
}

std::string readStandardInput() {
    // Must come before the first use of the standard streams to have a dependable effect; it lets
    // them buffer on their own, apart from stdio.
    std::ios::sync_with_stdio(false);
    // Stream buffer iterators skip no whitespace, which matters for CBOR, where a byte such as
    // 0x20 or 0x0a is data.
    return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

// Thrown for a wrong command line or bad hexadecimal text; main then prints the usage and exits
// with 2. An empty message prints the usage alone.
struct UsageError {
    std::string message;
};

coding::Bytes fromHex(std::string_view text) {
    coding::Bytes bytes;
    // Holds the first digit of a pair until the second arrives; -1 means no digit is waiting.
    int high = -1;
    for (char c : text) {
        // Whitespace may stand anywhere, even inside a pair, so wrapped or spaced dumps can be
        // pasted in. The cast is needed because isspace is undefined for negative char values.
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw UsageError{"the input is not hexadecimal text"};
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            // For "a1" the waiting digit is 10 and this one is 1, giving 10 << 4 | 1 = 161.
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    // A digit still waiting at the end means half a byte, so "a1 0" is refused rather than padded.
    if (high >= 0)
        throw UsageError{"the hexadecimal input has an odd number of digits"};
    return bytes;
}

// Lower case without separators, ended by a newline; fromHex skips that newline, so the output can
// be fed straight back in.
std::string toHex(const coding::Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out + "\n";
}

coding::Bytes readCBOR(bool hex) {
    const std::string input = readStandardInput();
    if (hex)
        return fromHex(input);
    return coding::Bytes(input.begin(), input.end());
}

// The switch has no default, so a compiler can warn about a kind that is added later; the return
// after it covers a value outside the enumeration.
std::string_view kindName(coding::DecodingError::Kind kind) {
    switch (kind) {
    case coding::DecodingError::Kind::typeMismatch:
        return "typeMismatch";
    case coding::DecodingError::Kind::valueNotFound:
        return "valueNotFound";
    case coding::DecodingError::Kind::keyNotFound:
        return "keyNotFound";
    case coding::DecodingError::Kind::dataCorrupted:
        return "dataCorrupted";
    }
    return "unknown";
}

/// `keyNotFound "count" at content.echo: No value associated with key ...`
std::string describe(const coding::DecodingError& error) {
    std::string out(kindName(error.kind()));
    // A missing key is named by the key itself; for the other kinds the expected type is shown
    // when the error has one.
    if (error.kind() == coding::DecodingError::Kind::keyNotFound) {
        out += " \"" + error.key().stringValue + "\"";
    } else if (!error.expectedType().empty()) {
        out += " (expected " + error.expectedType() + ")";
    }
    const std::string path = coding::describe(error.codingPath());
    // An empty coding path means the top-level value itself was wrong.
    out += " at " + (path.empty() ? std::string("the root") : path);
    out += ": " + error.debugDescription();
    return out;
}

void printUsage(std::FILE* to) {
    std::fputs(
        "usage: vesk-xpc-codec encode [--hex] <Type>   (JSON on stdin, CBOR on stdout)\n"
        "       vesk-xpc-codec decode [--hex] <Type>   (CBOR on stdin, JSON on stdout)\n"
        "       vesk-xpc-codec diag [--hex]            (CBOR on stdin, diagnostic notation on stdout)\n"
        "       vesk-xpc-codec types\n"
        "--hex: the CBOR side is hexadecimal text instead of raw bytes.\n",
        to);
}

// Throws on a usage or decoding failure and otherwise returns the exit status. The arguments are
// taken by value because the command and the flag are removed from the list as they are read.
int run(std::vector<std::string_view> args) {
    if (args.empty())
        throw UsageError{""};
    const std::string_view command = args.front();
    args.erase(args.begin());
    bool hex = false;
    // The predicate also records that the flag was seen, so --hex may stand before or after the
    // type name. It is not recognised ahead of the command, where it would be read as the command
    // itself.
    std::erase_if(args, [&](std::string_view a) { return a == "--hex" ? (hex = true) : false; });

    if (command == "types") {
        for (const auto& codec : codecs())
            std::cout << codec.name << "\n";
        return 0;
    }
    if (command == "diag") {
        if (!args.empty())
            throw UsageError{"diag takes no type"};
        // Parses to a bare value tree without a message type, so keys that the model would drop
        // still show up.
        std::cout << vtr::codec::diagnosticNotation(coding::CBORDecoder().parse(readCBOR(hex))) << "\n";
        return 0;
    }
    if (command != "encode" && command != "decode")
        throw UsageError{"unknown command " + std::string(command)};
    if (args.size() != 1)
        throw UsageError{std::string(command) + " takes one type name"};
    // Looked up before standard input is read, so a mistyped name fails at once instead of waiting
    // for input.
    const TypeCodec* codec = findCodec(args.front());
    if (!codec)
        throw UsageError{"unknown type " + std::string(args.front()) + " (see vesk-xpc-codec types)"};

    if (command == "encode") {
        // The complete message is encoded before anything is written, so a failure leaves standard
        // output empty.
        const coding::Bytes wire = codec->encode(readStandardInput());
        if (hex) {
            std::cout << toHex(wire);
        } else {
            // Raw bytes are written by length and with no newline, since an extra byte would
            // become part of the message.
            std::cout.write(reinterpret_cast<const char*>(wire.data()),
                            static_cast<std::streamsize>(wire.size()));
        }
    } else {
        std::cout << codec->decode(readCBOR(hex));
    }
    // Buffered output may fail only when flushed, for instance on a full disk, so the status is
    // taken after the flush.
    return std::cout.flush() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The views point into argv, which lasts as long as the program does.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // Status 2 stands for a wrong invocation and 1 for input or output that failed, so a calling
    // script can tell them apart.
    try {
        return run(std::move(args));
    } catch (const UsageError& error) {
        if (!error.message.empty())
            std::fprintf(stderr, "vesk-xpc-codec: %s\n", error.message.c_str());
        printUsage(stderr);
        return 2;
    } catch (const coding::DecodingError& error) {
        // describe adds the kind of error and the coding path; the more general handler below
        // prints only the error's own description.
        std::fprintf(stderr, "vesk-xpc-codec: %s\n", describe(error).c_str());
        return 1;
    } catch (const platform::Error& error) {
        std::fprintf(stderr, "vesk-xpc-codec: %s\n", error.description().c_str());
        return 1;
    }
}
