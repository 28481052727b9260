/*
 * Converts the single 48-byte record of code 4259 between the device's wire form and the caller's
 * form, and answers the command lookup for SDK 1134 and 1135 from a one-row table. The lookup
 * names the code, and the dispatcher then runs one fixed layout in the direction asked: 0 builds
 * the wire record from the caller's, and any other value fills the caller's record from the wire.
 */
#include "ConvertCfgCode4259.h"

#include "CfgRows.h"
#include "globalctrl/GlobalCtrl.h"

namespace zcfg {

namespace {

constexpr CfgRow kRows[] = {
    {1134, 1135, 4259, 0x111121, 0x111122, 48, 48, false, false},
};

// A set writes the size word without reading dwSize; neither side is cleared.
constexpr FieldOp k4259[] = {Swap16(4, 4),   Swap16(6, 6),   Swap16(8, 8), Swap16(10, 10), Copy(12, 12, 4),
                             Swap16(16, 16), Swap16(18, 18), Copy(20, 20, 1)};
constexpr Layout k4259Layout =
    MakeLayout(4259, 48, 48, WireHeader::Long, true, 6, 0, false, Serves::Both, k4259);
static_assert(ValidLayout(k4259Layout), "a field of the layout of code 4259 lies outside its record");

} // namespace

int LookupCfgCmd1134(CFG_PARAM* param)
{
    return LookupRows(kRows, param);
}

const CfgRow* Code4259Rows(size_t* count)
{
    *count = 1;
    return kRows;
}

int ConvertCfgByCode4259(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t /*version*/)
{
    // A foreign code returns -2 before the pointers are checked, so a caller can try other units
    // without any error being set.
    if (code != 4259)
        return -2;
    if (wire == nullptr || zxr == nullptr) {
        GetGlobalCtrl()->SetLastError(17);
        return -1;
    }
    return RunLayout(k4259Layout, wire, zxr, int(direction));
}

const Layout& Code4259Layout()
{
    return k4259Layout;
}

} // namespace zcfg
