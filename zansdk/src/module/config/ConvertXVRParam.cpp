#include "ConvertXVRParam.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgLayout.h"
#include "FieldConvert.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

// Every row sends the channel ahead of its request. The set commands take the
// caller's record as long as the caller says; the converter checks its dwSize.
// The pair 1106/1107 runs the other way round: the set is the lower number.
constexpr CfgRow kRows[] = {
    // sdk get, sdk set, code, device get, device set, ZXR size, wire size, channel get/set
    {1102, 1103, 4217, 0x1110C4, 0x1110C5, 48, 48, true, true},
    {1107, 1106, 4218, 0x1110C8, 0x1110C9, 76, 72, true, true},
};

using W = WireHeader;
constexpr FieldOp k4217[] = {Copy(4, 4, 1), Copy(5, 5, 3), Swap32(8, 8), Swap32(12, 12), Copy(16, 16, 32)};
// The point at wire +4 / caller +4 is converted after these.
constexpr FieldOp k4218[] = {Copy(8, 12, 1), Copy(9, 13, 1), Copy(10, 14, 32), Copy(42, 46, 30)};
constexpr Layout k4217Layout = MakeLayout(4217, 48, 48, W::Long, true, 6, 17, true, Serves::Both, k4217);
constexpr Layout k4218Layout = MakeLayout(4218, 72, 76, W::Long, true, 6, 17, true, Serves::Both, k4218);
static_assert(ValidLayout(k4217Layout) && ValidLayout(k4218Layout),
              "a field of the stream layouts lies outside its record or over another field");
static_assert(sizeof(ZXR_CFG_4217) == 48 && sizeof(ZXR_CFG_4218) == 76, "records of the rows");

} // namespace

int LookupCfgCmd1102(CFG_PARAM* param)
{
    return LookupRows(kRows, param);
}

const CfgRow* StreamRows(size_t* count)
{
    *count = sizeof kRows / sizeof kRows[0];
    return kRows;
}

int ConvertCfg4217(uint8_t* wire, ZXR_CFG_4217* zxr, int direction)
{
    if (wire == nullptr || zxr == nullptr) {
        GetGlobalCtrl()->SetLastError(17);
        return -1;
    }
    return RunLayout(k4217Layout, wire, reinterpret_cast<uint8_t*>(zxr), direction);
}

int ConvertCfg4218(uint8_t* wire, ZXR_CFG_4218* zxr, int direction)
{
    if (wire == nullptr || zxr == nullptr) {
        GetGlobalCtrl()->SetLastError(17);
        return -1;
    }
    uint8_t* z = reinterpret_cast<uint8_t*>(zxr);
    if (RunLayout(k4218Layout, wire, z, direction) != 0)
        return -1;
    ConvertNormPoint(wire + 4, z + offsetof(ZXR_CFG_4218, struPoint), direction);
    return 0;
}

int ConvertXvrParamByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t /*version*/)
{
    if (code == 4217)
        return ConvertCfg4217(wire, reinterpret_cast<ZXR_CFG_4217*>(zxr), int(direction));
    if (code == 4218)
        return ConvertCfg4218(wire, reinterpret_cast<ZXR_CFG_4218*>(zxr), int(direction));
    return -2;
}

int ConvertStreamInfo(const uint8_t* item, ZXR_STREAM_INFO* out, int /*direction*/)
{
    if (item == nullptr || out == nullptr) {
        SDK_LOG(2, "ConvertStreamInfo buffer is NULL");
        GetGlobalCtrl()->SetLastError(17);
        return -1;
    }
    std::memset(out, 0, sizeof *out);
    out->dwSize = kStreamInfoSize;
    std::memcpy(out->byId, item + 4, sizeof out->byId);
    out->dwChannel = GetBe32(item + 36);
    return 0;
}

} // namespace zcfg
