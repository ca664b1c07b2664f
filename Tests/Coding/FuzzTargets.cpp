/*
 * Feeds arbitrary bytes to the CBOR and JSON readers and checks what must hold for any tree they
 * accept. Input refused with a DecodingError counts as a pass and ends the run early. An accepted
 * tree is written out and read again, and is also pushed through typed decoding, where a refusal
 * is equally fine. A broken expectation comes back as a text, and std::nullopt means no fault.
 */
#include "Tests/Coding/FuzzTargets.h"

#include "Tests/Coding/TestModel.h"

#include <string_view>

namespace codingtest {

using namespace platform::coding;

namespace {

// Results are dropped, since only the way decoding ends matters: a DecodingError is an accepted
// answer, while another exception type passes through to the caller. Each type has its own try
// block, so a refusal of one does not skip the next.
template <typename Decoder>
void decodeTypes(const Decoder& decoder, const Value& tree) {
    try {
        (void)decoder.template decode<Request>(tree);
    } catch (const DecodingError&) {
    }
    try {
        (void)decoder.template decode<AllKinds>(tree);
    } catch (const DecodingError&) {
    }
    try {
        (void)decoder.template decode<std::vector<Content>>(tree);
    } catch (const DecodingError&) {
    }
}

} // namespace

FuzzFault fuzzCBOR(const std::uint8_t* data, std::size_t size) {
    const CBORDecoder decoder;
    Value tree;
    try {
        tree = decoder.parse({data, size});
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    const Bytes again = CBOREncoder::write(tree);
    // A fault needs both an unequal tree and a different hash. A tree holding NaN is unequal even
    // to a faithful copy, so for it the hash decides. Failing to read our own output is a fault
    // too, unlike failing to read the input.
    try {
        // NaN never equals itself; anything else must survive the round trip.
        if (const Value back = decoder.parse(again); !(back == tree) && tree.hashValue() != back.hashValue())
            return "the re-encoded tree reads back as a different tree";
    } catch (const DecodingError& error) {
        return "the re-encoded tree does not read back: " + error.debugDescription();
    }
    decodeTypes(decoder, tree);
    return std::nullopt;
}

FuzzFault fuzzJSON(const std::uint8_t* data, std::size_t size) {
    const JSONDecoder decoder;
    Value tree;
    try {
        tree = decoder.parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    decodeTypes(decoder, tree);
    try {
        const auto format =
            JSONEncoder::OutputFormatting::prettyPrinted | JSONEncoder::OutputFormatting::sortedKeys;
        // The first round may change the tree, so its text is not compared with the input: a
        // floating-point 1.0 is written as "1" and reads back as an integer. From then on the text
        // must stay the same. Sorted keys keep member order out of the comparison.
        const std::string first = JSONEncoder::write(decoder.parse(JSONEncoder::write(tree, format)), format);
        const std::string second = JSONEncoder::write(decoder.parse(first), format);
        if (first != second)
            return "the written JSON is not a fixed point after one round";
    } catch (const EncodingError&) {
        // A number too large for a double reads as infinity, which JSON cannot write back.
    } catch (const DecodingError& error) {
        return "the written JSON does not read back: " + error.debugDescription();
    }
    return std::nullopt;
}

} // namespace codingtest
