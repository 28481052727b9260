#include "ConvertVcaParam.h"

#include <cstring>

#include "CfgBytes.h"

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

} // namespace zcfg
