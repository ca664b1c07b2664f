#include "Tests/Coding/FuzzTargets.h"

#include "Tests/Coding/TestModel.h"

#include <cstdlib>
#include <string_view>

namespace codingtest {

using namespace platform::coding;

namespace {

[[noreturn]] void fault() {
    std::abort();
}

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

void fuzzCBOR(const std::uint8_t* data, std::size_t size) {
    const CBORDecoder decoder;
    Value tree;
    try {
        tree = decoder.parse({data, size});
    } catch (const DecodingError&) {
        return;
    }
    const Bytes again = CBOREncoder::write(tree);
    try {
        if (!(decoder.parse(again) == tree)) {
            // NaN never equals itself; anything else must survive the round trip.
            if (tree.hashValue() != decoder.parse(again).hashValue())
                fault();
        }
    } catch (const DecodingError&) {
        fault();
    }
    decodeTypes(decoder, tree);
}

void fuzzJSON(const std::uint8_t* data, std::size_t size) {
    const JSONDecoder decoder;
    Value tree;
    try {
        tree = decoder.parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const DecodingError&) {
        return;
    }
    decodeTypes(decoder, tree);
    try {
        const auto format =
            JSONEncoder::OutputFormatting::prettyPrinted | JSONEncoder::OutputFormatting::sortedKeys;
        const std::string first = JSONEncoder::write(decoder.parse(JSONEncoder::write(tree, format)), format);
        const std::string second = JSONEncoder::write(decoder.parse(first), format);
        if (first != second)
            fault();
    } catch (const EncodingError&) {
        // A number too large for a double reads as infinity, which JSON cannot write back.
    } catch (const DecodingError&) {
        fault();
    }
}

} // namespace codingtest
