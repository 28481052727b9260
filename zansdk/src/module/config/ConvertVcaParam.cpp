#include "ConvertVcaParam.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgLayout.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

void ConvertAbility272Cond(uint8_t* request, const uint8_t* input, uint32_t direction)
{
    if (direction != 0)
        return;
    // The 16-bit value travels as the caller wrote it, without a swap.
    std::memcpy(request, input, kAbility272CondSize);
}

void ConvertAbility256(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0) {
        std::memset(zxr, 0, kAbility256Zxr);
        PutHost32(zxr, kAbility256Zxr);
        std::memcpy(zxr + 4, wire + 4, 16);
        return;
    }
    PutBe32(wire, kAbility256Zxr);
    std::memcpy(wire + 4, zxr + 4, 16);
}

void ConvertAbility272(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0) {
        // Bytes 11-19 stay as the query left them.
        PutHost32(zxr, kAbility272Zxr);
        PutHost32(zxr + 4, GetBe32(wire + 4));
        std::memcpy(zxr + 8, wire + 8, 3);
        return;
    }
    PutBe32(wire, kAbility272Zxr);
    PutBe32(wire + 4, GetHost32(zxr + 4));
    std::memcpy(wire + 8, zxr + 8, 3);
}

void ConvertAbility272Sub7(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // The size word says 4 although ten bytes are written; callers of the
    // short form know it by that value.
    if (direction != 0) {
        PutHost32(zxr, 4);
        PutHost32(zxr + 4, GetBe32(wire + 4));
        std::memcpy(zxr + 8, wire + 8, 2);
        return;
    }
    PutBe32(wire, 4);
    PutBe32(wire + 4, GetHost32(zxr + 4));
    std::memcpy(wire + 8, zxr + 8, 2);
}

namespace {

// Fifty items of a swapped word and three bytes; the 99 words at 1068 travel
// in the device's byte order.
constexpr FieldOp kOverlapItem[] = {Swap16(0, 0), Copy(2, 2, 3)};
constexpr FieldOp kOne16[] = {Swap16(0, 0)};
constexpr FieldOp kOverlap[] = {Copy(4, 4, 1),        Repeat(8, 8, 50, 20, 20, kOverlapItem),
                                Swap32(1008, 1008),   Swap32(1012, 1012),
                                Repeat(1016, 1016, 5, 2, 2, kOne16), Swap32(1028, 1028),
                                Swap32(1032, 1032),   Copy(1036, 1036, 1),
                                Copy(1068, 1068, 396)};
constexpr Layout kOverlapLayout =
    MakeLayout(0, kItsOverlapSize, kItsOverlapSize, WireHeader::Long, true, 0, 0, true, Serves::Both, kOverlap);
static_assert(ValidLayout(kOverlapLayout), "a field of the 5072 item lies outside it or over another field");

} // namespace

int BatchITSOverlapCfgConvert(uint32_t count, uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (wire == nullptr || zxr == nullptr) {
        GetGlobalCtrl()->SetLastError(17);
        return -1;
    }
    const uint32_t n = count == 0 ? 1 : count;
    const bool get = direction != 0;
    if (get)
        std::memset(zxr, 0, size_t(n) * kItsOverlapSize);
    else
        std::memset(wire, 0, size_t(n) * kItsOverlapSize);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* w = wire + size_t(i) * kItsOverlapSize;
        uint8_t* z = zxr + size_t(i) * kItsOverlapSize;
        const uint32_t size = get ? GetBe32(w) : GetHost32(z);
        if (size != kItsOverlapSize) {
            SDK_LOG(2, "BatchITSOverlapCfgConvert IDCount[%u] size[%u] is wrong", count, size);
            // A definite error: the device's size (6) or the caller's (17).
            GetGlobalCtrl()->SetLastError(get ? 6 : 17);
            return -1;
        }
        RunLayout(kOverlapLayout, w, z, int(direction));
    }
    return 0;
}

} // namespace zcfg
