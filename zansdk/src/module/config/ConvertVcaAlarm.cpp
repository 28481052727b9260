#include "ConvertVcaAlarm.h"

#include <cstring>

#include "CfgBytes.h"
#include "ConvertAbilityList.h"
#include "ConvertVcaSearch.h"
#include "FieldConvert.h"
#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

int Fail(uint8_t error)
{
    GetGlobalCtrl()->SetLastError(error);
    return -1;
}

// The shared block converters take both records writable for the other
// direction; towards the caller they only read the device's.
uint8_t* In(const uint8_t* wire) { return const_cast<uint8_t*>(wire); }

void Swap32At(const uint8_t* wire, uint32_t from, uint8_t* zxr, uint32_t to) { PutHost32(zxr + to, GetBe32(wire + from)); }
void Swap16At(const uint8_t* wire, uint32_t from, uint8_t* zxr, uint32_t to) { PutHost16(zxr + to, GetBe16(wire + from)); }

void PutFloat(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

int ConvertPdcAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction == 0)
        return -1;
    if (GetBe32(wire) != kPdcAlarmWire)
        return Fail(6);
    std::memset(zxr, 0, kPdcAlarmZxr);
    PutHost32(zxr, kPdcAlarmZxr);
    zxr[4] = wire[4];
    zxr[5] = wire[5];
    ConvertVcaDevInfo(In(wire + 8), zxr + 8, 1);
    if (wire[4] == 1) {
        // A zero second count stays an empty time.
        ConvertDateTime(In(wire + 36), reinterpret_cast<ZXR_TIME*>(zxr + 156), 1, 1);
        ConvertDateTime(In(wire + 40), reinterpret_cast<ZXR_TIME*>(zxr + 180), 1, 1);
    } else if (wire[4] == 0) {
        Swap32At(wire, 36, zxr, 156);
        Swap32At(wire, 40, zxr, 160);
    }
    Swap32At(wire, 136, zxr, 296);
    Swap32At(wire, 140, zxr, 300);
    return 0;
}

int ConvertVcaAlarm4369(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction == 0)
        return -1;
    if (GetBe32(wire) != kVcaAlarm4369Wire)
        return Fail(6);
    std::memset(zxr, 0, kVcaAlarm4369Zxr);
    PutHost32(zxr, kVcaAlarm4369Zxr);
    Swap32At(wire, 4, zxr, 4);
    Swap32At(wire, 8, zxr, 8);
    ConvertVcaDevInfo(In(wire + 12), zxr + 12, 1);
    Swap32At(wire, 40, zxr, 160);
    // All eight entries travel whatever the count says.
    for (uint32_t i = 0; i < 8; ++i) {
        const uint8_t* w = wire + 44 + 104 * i;
        uint8_t* z = zxr + 164 + 116 * i;
        std::memcpy(z, w, 35);
        for (uint32_t k = 0; k < 4; ++k)
            Swap32At(w, 36 + 4 * k, z, 36 + 4 * k);
        PutFloat(z + 52, ThousandthsToFloat(GetBe32(w + 52)));
        ConvertNormPoint(In(w + 56), z + 56, 1);
        ConvertNormPoint(In(w + 60), z + 64, 1);
        Swap32At(w, 64, z, 72);
        ConvertNormPoint(In(w + 68), z + 76, 1);
    }
    return 0;
}

int ConvertAlarmMsg4359(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction == 0)
        return Fail(17);
    if (GetBe32(wire) != kAlarmMsg4359Wire) {
        SDK_LOG(LOG_LEVEL_DBG, "ZXR_VERSIONNOMATCH");
        return Fail(6);
    }
    std::memset(zxr, 0, kAlarmMsg4359Zxr);
    PutHost32(zxr, kAlarmMsg4359Zxr);
    Swap32At(wire, 4, zxr, 4);
    Swap32At(wire, 8, zxr, 8);
    ConvertVcaDevInfo(In(wire + 12), zxr + 12, 1);
    zxr[160] = wire[40];
    for (uint32_t i = 0; i < 8; ++i) {
        const uint8_t* w = wire + 44 + 60 * i;
        uint8_t* z = zxr + 164 + 60 * i;
        z[0] = w[0];
        std::memcpy(z + 4, w + 4, 32);
        const uint32_t type = GetBe32(w + 36);
        PutHost32(z + 36, type);
        // The devices send the event-256 value little-endian, unlike every
        // other word of the record.
        if (type == 256)
            PutFloat(z + 56, ThousandthsToFloat(GetLe32(w + 56)));
        else if (type == 0x10000000)
            Swap32At(w, 52, z, 52);
    }
    return 0;
}

int ConvertPushMsg39(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction == 0)
        return -1;
    if (GetBe32(wire) != kPushMsg39Wire)
        return Fail(6);
    std::memset(zxr, 0, kPushMsg39Zxr);
    PutHost32(zxr, kPushMsg39Zxr);
    std::memcpy(zxr + 4, wire + 4, 99);
    for (uint32_t k = 0; k < 7; ++k)
        Swap16At(wire, 108 + 2 * k, zxr, 108 + 2 * k);
    Swap32At(wire, 124, zxr, 124);
    for (uint32_t i = 0; i < 6; ++i) {
        const uint8_t* w = wire + 132 + 34 * i;
        uint8_t* z = zxr + 132 + 36 * i;
        z[-4] = w[-4];
        Swap16At(w, 0, z, 0);
        Swap16At(w, 2, z, 2);
        Swap16At(w, 4, z, 4);
        PutFloat(z + 8, float(GetBe16(w + 6)) * 0.1f);
        Swap16At(w, 8, z, 12);
        Swap16At(w, 10, z, 14);
    }
    return 0;
}

} // namespace zcfg
