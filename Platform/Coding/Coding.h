#pragma once

// The coding layer: one Codable model (value tree, Encoder/Decoder with containers, coding
// path, user info, key and date strategies) for every format.

#include "Platform/Coding/CBOR.h"
#include "Platform/Coding/Codable.h"
#include "Platform/Coding/CodingErrors.h"
#include "Platform/Coding/CodingKey.h"
#include "Platform/Coding/Decoder.h"
#include "Platform/Coding/Encoder.h"
#include "Platform/Coding/JSON.h"
#include "Platform/Coding/KeyedEnum.h"
#include "Platform/Coding/PropertyList.h"
#include "Platform/Coding/RawValueEnum.h"
#include "Platform/Coding/Record.h"
#include "Platform/Coding/SetCoding.h"
#include "Platform/Coding/Strategies.h"
#include "Platform/Coding/Tagged.h"
#include "Platform/Coding/Value.h"
#include "Platform/Coding/ValueCoding.h"
#include "Platform/Foundation/TypeName.h"
