// Explicit byte order for configuration records: device records are
// big-endian, caller records are in host order (little-endian on every
// platform the library is built for). Every access goes through these, never
// through a cast of a record pointer.
#pragma once

#include "ByteOrder.h"

namespace zcfg {

using byteorder::BeToHost16;
using byteorder::BeToHost32;
using byteorder::GetBe16;
using byteorder::GetBe32;
using byteorder::GetHost16;
using byteorder::GetHost32;
using byteorder::PutBe16;
using byteorder::PutBe32;
using byteorder::PutHost16;
using byteorder::PutHost32;

} // namespace zcfg
