// The list-record converters of the long-configuration list commands:
// device records (big-endian numbers, bit masks) into the caller's records
// (host numbers, one flag byte per mask bit).
#include <cstring>

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "longcfg/LongCfgEngine.h"
#include "ByteOrder.h"

namespace longcfg {
namespace {

using byteorder::GetBe32;
using byteorder::PutHost32;
using byteorder::BeToHost16;

// Bit i of the mask is bit (i mod 8) of byte i / 8, lowest bit first.
void SpreadMask(const uint8_t* mask, uint32_t bytes, uint8_t* flags)
{
    for (uint32_t i = 0; i < bytes * 8; ++i)
        flags[i] = uint8_t((mask[i / 8] >> (i % 8)) & 1);
}

int Check(const uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t wireSize)
{
    if (wire == nullptr || zxr == nullptr || direction != 1) {
        GetGlobalCtrl()->SetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (GetBe32(wire) != wireSize) {
        GetGlobalCtrl()->SetLastError(ZAN_ERR_VERSIONNOMATCH);
        return -1;
    }
    return 0;
}

} // namespace

int ConvertCfg16387(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (Check(wire, zxr, direction, kCfg16387WireSize) != 0)
        return -1;
    std::memset(zxr, 0, kCfg16387ZxrSize);
    PutHost32(zxr, kCfg16387ZxrSize);
    std::memcpy(zxr + 4, wire + 4, 32);
    BeToHost16(zxr + 36, wire + 36);
    zxr[38] = wire[38];
    PutHost32(zxr + 40, GetBe32(wire + 40));
    std::memcpy(zxr + 44, wire + 44, 112);
    SpreadMask(wire + 156, 64, zxr + 156);
    SpreadMask(wire + 220, 1, zxr + 668);
    zxr[676] = wire[221];
    zxr[677] = wire[222];
    zxr[678] = wire[230];
    zxr[679] = wire[223];
    BeToHost16(zxr + 680, wire + 224);
    zxr[682] = wire[226];
    zxr[683] = wire[227];
    BeToHost16(zxr + 684, wire + 228);
    return 0;
}

int ConvertCfg16388(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (Check(wire, zxr, direction, kCfg16388WireSize) != 0)
        return -1;
    std::memset(zxr, 0, kCfg16388ZxrSize);
    PutHost32(zxr, kCfg16388ZxrSize);
    std::memcpy(zxr + 4, wire + 4, 32);
    BeToHost16(zxr + 36, wire + 36);
    BeToHost16(zxr + 38, wire + 38);
    SpreadMask(wire + 40, 64, zxr + 40);
    zxr[552] = wire[104];
    zxr[553] = wire[105];
    BeToHost16(zxr + 554, wire + 106);
    zxr[556] = wire[108];
    return 0;
}

} // namespace longcfg
