#include "ConvertWorkState.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgLayout.h"
#include "FieldConvert.h"

namespace zcfg {

namespace {

constexpr FieldOp kItem[] = {Swap32(0, 0), Swap32(4, 4), Swap32(8, 8)};

// Address blocks of 24 bytes: the IPv4 field reads last byte first (the
// reversed-octet form), then the IPv6 bytes; the last 4 bytes are not read.
constexpr FieldOp kAddress[] = {Addr(0, 0, 1)};
constexpr FieldOp kEntry[] = {
    Copy(0, 0, 4), Swap32(4, 4), Swap32(8, 8), Repeat(12, 12, 6, 24, 144, kAddress), Swap32(156, 876),
    Copy(160, 880, 1),
};
constexpr FieldOp kNewForm[] = {
    Swap32(0, 0),
    Repeat(4, 4, 33, 12, 12, kItem),
    Repeat(400, 400, 64, 172, 892, kEntry),
    Copy(11408, 57488, 160),
    Copy(11568, 57648, 96),
    Swap32(11664, 57744),
    Bits(11668, 57748, 0, 2, 1, 1),
};
constexpr Layout kNew = MakeLayout(0, kWorkStateNewSize, sizeof(ZXR_DVR_WORK_STATE), WireHeader::None, false, 0, 0,
                                   true, Serves::GetOnly, kNewForm);
static_assert(ValidLayout(kNew), "work-state layout");

// The old forms into the host-order intermediate record.
constexpr FieldOp kOldEntry[] = {
    Copy(0, 0, 4), Swap32(4, 4),   Swap32(8, 8),   Swap32(12, 12), Swap32(16, 16),
    Swap32(20, 20), Swap32(24, 24), Swap32(28, 28), Swap32(32, 32),
};
constexpr FieldOp k796[] = {
    Swap32(0, 0), Repeat(4, 4, 16, 12, 12, kItem), Repeat(196, 196, 16, 36, 36, kOldEntry),
    Copy(772, 772, 16), Copy(788, 788, 4), Swap32(792, 792),
};
// Table A cut to 8 items; everything behind it moved up.
constexpr FieldOp k700[] = {
    Swap32(0, 0), Repeat(4, 4, 8, 12, 12, kItem), Repeat(100, 196, 16, 36, 36, kOldEntry),
    Copy(676, 772, 16), Copy(692, 788, 4), Swap32(696, 792),
};
constexpr Layout kOld796 = MakeLayout(0, kWorkState796Size, kWorkStateIntermediateSize, WireHeader::None, false, 0,
                                      0, true, Serves::GetOnly, k796);
constexpr Layout kOld700 = MakeLayout(0, kWorkState700Size, kWorkStateIntermediateSize, WireHeader::None, false, 0,
                                      0, true, Serves::GetOnly, k700);
static_assert(ValidLayout(kOld796) && ValidLayout(kOld700), "work-state layouts");

uint8_t* Bytes(ZXR_DVR_WORK_STATE* out)
{
    return reinterpret_cast<uint8_t*>(out);
}

} // namespace

int ConvertWorkState11704(const uint8_t* answer, ZXR_DVR_WORK_STATE* out, int)
{
    // A get-only layout never writes its source.
    return RunLayout(kNew, const_cast<uint8_t*>(answer), Bytes(out), 1);
}

int ConvertWorkState796(const uint8_t* answer, uint8_t* intermediate, int)
{
    return RunLayout(kOld796, const_cast<uint8_t*>(answer), intermediate, 1);
}

int ConvertWorkState700(const uint8_t* answer, uint8_t* intermediate, int)
{
    return RunLayout(kOld700, const_cast<uint8_t*>(answer), intermediate, 1);
}

int ConvertWorkStateTo57760(const uint8_t* in, ZXR_DVR_WORK_STATE* out, int)
{
    std::memset(out, 0, sizeof *out);
    out->dwStatus = GetHost32(in);
    for (size_t i = 0; i < 16; ++i)
        for (size_t k = 0; k < 3; ++k)
            out->struItems[i].dwValue[k] = GetHost32(in + 4 + i * 12 + k * 4);
    for (size_t e = 0; e < 16; ++e) {
        const uint8_t* from = in + 196 + e * 36;
        ZXR_WORK_STATE_ENTRY& to = out->struEntries[e];
        std::memcpy(to.byState, from, 4);
        to.dwValue1 = GetHost32(from + 4);
        to.dwValue2 = GetHost32(from + 8);
        for (size_t k = 0; k < 6; ++k) {
            // The word holds the field's first byte as its most significant;
            // the text starts with the field's last byte.
            uint8_t field[4];
            PutHost32(field, GetHost32(from + 12 + k * 4));
            ConvertIpv4Text(field, to.struAddr[k].sAddrV4, 1, 0);
        }
    }
    std::memcpy(out->byTableC, in + 772, 16);
    std::memcpy(out->byTableD, in + 788, 4);
    out->dwFinal = GetHost32(in + 792);
    out->byFlag[0] = 255;
    out->byFlag[1] = 255;
    return 0;
}

} // namespace zcfg
