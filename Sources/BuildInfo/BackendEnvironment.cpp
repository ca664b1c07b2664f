/*
 * Writes and reads the coded form of both environment types through one pair of helpers, which
 * keeps the two forms identical. Decoding only checks the input: with a single case there is
 * nothing to choose, so the constant `production` is returned after the helper finishes.
 */
#include "BuildInfo/BackendEnvironment.h"

#include "Platform/Coding/KeyedEnum.h"
#include "Platform/Foundation/TypeName.h"

#include <array>
#include <string_view>

namespace vtr {

namespace {

// Encoding and decoding both take the key from here, so changing the text would also change which
// stored values can be read.
constexpr std::array<std::string_view, 1> caseNames{"production"};

void encodeProduction(platform::coding::Encoder& encoder) {
    auto container = encoder.container();
    container.nestedContainer(caseNames[0]);
}

// `T` only supplies the type name handed to `decodeCaseKey`; the steps are the same for both
// types.
template <typename T>
void decodeProduction(const platform::coding::Decoder& decoder) {
    const auto container = decoder.container();
    platform::coding::decodeCaseKey(container, caseNames, &platform::typeName<T>);
    // The payload must be a keyed container; its keys are not read.
    container.nestedContainer(caseNames[0]);
}

} // namespace

std::vector<BackendEnvironment::Kind> BackendEnvironment::Kind::allCases() {
    return {production};
}

std::vector<BackendEnvironment::Auth0> BackendEnvironment::Auth0::allCases() {
    return {production};
}

void BackendEnvironment::Auth0::encode(platform::coding::Encoder& encoder) const {
    encodeProduction(encoder);
}

BackendEnvironment::Auth0 BackendEnvironment::Auth0::decode(const platform::coding::Decoder& decoder) {
    decodeProduction<Auth0>(decoder);
    return production;
}

void BackendEnvironment::encode(platform::coding::Encoder& encoder) const {
    encodeProduction(encoder);
}

BackendEnvironment BackendEnvironment::decode(const platform::coding::Decoder& decoder) {
    decodeProduction<BackendEnvironment>(decoder);
    return production;
}

} // namespace vtr
