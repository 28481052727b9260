/*
 * Converts the snapshot and traffic camera records between the device's wire form and the caller's
 * ZXR form, and serves the combined record of SDK 3001/3002 on older devices. kRows joins each SDK
 * get/set command to a conversion code and device commands. LookupSnapCfgCmd searches it and drops
 * the channel word on devices below kVersionSnapChannel for the commands ChannelByVersion names.
 * ConvertSnapParamByCode sends codes 12326 and 12327 to the trigger converters and runs every
 * other owned code through its kLayouts entry, adding the rectangles of 12313 and 12324
 * afterwards. OldVersionCfg3001 builds the combined record from the camera record, the traffic
 * record and a mode byte read from ability 768.
 */
#include "ConvertSnapParam.h"

#include <cstring>
#include <vector>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "ConvertAbilityParam.h"
#include "ConvertTriggerParam.h"
#include "FieldConvert.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

// The error the device exchanges report for a command or ability the device lacks; the older path
// treats it as absence and goes on, and treats any other error as failure.
constexpr uint32_t kErrorNotSupported = 23;

// Gate of the 3001/3002 row, which also names OldVersionCfg3001; that function itself refuses
// devices at or above kVersionSnapCombined.
constexpr Gate kCombinedGate = Below(kVersionSnapCombined);

// Each row joins an SDK get/set pair to a conversion code, so one code can serve several pairs:
// 134/135 and 6103/6104 both use 4118, with different device commands. A set of 0 marks a get-only
// row (1096, 3013). Codes 12326 and 12327 have no kLayouts entry and go to the trigger converters.
constexpr CfgRow kRows[] = {
    // sdk get, sdk set, code, device get, device set, ZXR size, wire size, channel get/set
    {134, 135, 4118, 0x20002, 0x20003, 108, 96, false, false},
    {6103, 6104, 4118, 0x116103, 0x116104, 108, 96, false, false},
    {1067, 1068, 12291, 0x111096, 0x111095, 152, 152, false, false},
    {1070, 1071, 12304, 0x1110A0, 0x1110A1, 8, 8, true, true},
    {1072, 1073, 12305, 0x1110A2, 0x1110A3, 20, 20, true, true},
    {1074, 1075, 12306, 0x1110A4, 0x1110A5, 16, 16, true, true},
    {1076, 1077, 12307, 0x1110A6, 0x1110A7, 64, 64, true, true},
    {1078, 1079, 12308, 0x1110A8, 0x1110A9, 64, 64, true, true},
    // The channel word of these four follows the device's version.
    {1080, 1081, 12309, 0x1110AB, 0x1110AC, 152, 152, true, true},
    {1082, 1083, 12310, 0x1110AD, 0x1110AE, 40, 40, true, true},
    // The set is 0x1110B1: 0x1110B0 is another command.
    {1084, 1085, 12311, 0x1110AF, 0x1110B1, 204, 204, true, true},
    {1086, 1087, 12312, 0x1110B2, 0x1110B3, 76, 76, true, true},
    {1088, 1089, 12322, 0x1110BA, 0x1110BB, 164, 164, false, false},
    {1090, 1091, 12336, 0x20006, 0x20007, 1216, 1216, false, false},
    {1092, 1093, 12313, 0x1110B4, 0x1110B5, 172, 132, true, true},
    {1094, 1095, 12320, 0x1110B7, 0x1110B8, 32, 32, false, false},
    {1096, 0, 12321, 0x1110B9, 0, 2504, 584, false, false},
    {3001, 3002, 12323, 0x113001, 0x113002, 320, 320, false, false, RowForm::Single, 0, 0, 0, kCombinedGate,
     OldVersionCfg3001},
    {3003, 3004, 12326, 0x113501, 0x113502, 4388, 3188, true, true},
    {3005, 3006, 12329, 0x113503, 0x113504, 32, 32, true, true},
    {3013, 0, 12327, 0x113507, 0, 4352, 3152, true, false},
    {3015, 3016, 12328, 0x113505, 0x113506, 36, 36, false, false},
    {3100, 3101, 12324, 0x300000, 0x300001, 144, 96, false, false},
};

// True for the commands whose channel word depends on the device's version; LookupSnapCfgCmd
// clears bSendChannel for them on devices below kVersionSnapChannel.
bool ChannelByVersion(uint32_t sdkCommand)
{
    switch (sdkCommand) {
    case 1080: case 1081: case 1084: case 1085: case 1086: case 1087: case 1092: case 1093:
        return true;
    default:
        return false;
    }
}

using W = WireHeader;

// Single-field element ops for Repeat: one 16-bit or 32-bit word at offset 0 of each element, so
// Repeat(88, 88, 4, 4, 4, kOne32) swaps the four words at 88, 92, 96 and 100.
constexpr FieldOp kOne16[] = {Swap16(0, 0)};
constexpr FieldOp kOne32[] = {Swap32(0, 0)};

// Operands give the wire offset first and the ZXR offset second. The 108-byte ZXR record is 12
// bytes longer than the 96-byte wire one, and from wire 12 on every field sits 12 bytes later in
// ZXR: wire 64 goes to ZXR 76, wire 72 to ZXR 84.
constexpr FieldOp k4118[] = {Swap32(4, 4),  Ipv4(8, 8, 1),   Swap32(12, 24), Copy(16, 28, 48),
                             Swap32(64, 76), Swap16(68, 80), Swap16(70, 82), Copy(72, 84, 1)};
constexpr FieldOp k12291[] = {Copy(4, 4, 10),   Swap32(16, 16),   Copy(20, 20, 10), Swap32(32, 32),
                              Swap32(36, 36),   Swap32(40, 40),   Copy(44, 44, 42), Repeat(88, 88, 4, 4, 4, kOne32),
                              Copy(108, 108, 28), Swap32(136, 136), Swap32(140, 140), Copy(144, 144, 8)};
constexpr FieldOp k12304[] = {Copy(4, 4, 1)};
constexpr FieldOp k12305[] = {Copy(4, 4, 2), Swap16(6, 6), Swap32(8, 8), Swap32(12, 12), Copy(16, 16, 2)};
constexpr FieldOp k12306[] = {Copy(4, 4, 10)};
constexpr FieldOp k12307[] = {Copy(4, 4, 6), Repeat(12, 12, 8, 2, 2, kOne16), Copy(28, 28, 4)};
constexpr FieldOp k12308[] = {Copy(4, 4, 4), Swap32(8, 8), Copy(12, 12, 4), Repeat(16, 16, 8, 2, 2, kOne16)};
constexpr FieldOp k12309[] = {Copy(4, 4, 17), Copy(24, 24, 76)};
constexpr FieldOp k12310[] = {Copy(4, 4, 2), Repeat(6, 6, 5, 2, 2, kOne16)};
constexpr FieldOp k12311[] = {Copy(4, 4, 2),     Copy(7, 7, 1),
                              Swap32(8, 8),      Repeat(12, 12, 24, 2, 2, kOne16),
                              Copy(60, 60, 6),   Swap16(66, 66),
                              Repeat(68, 68, 9, 4, 4, kOne32), Swap16(104, 104),
                              Swap16(106, 106),  Repeat(108, 108, 6, 4, 4, kOne32),
                              Copy(132, 132, 10)};
constexpr FieldOp k12312[] = {Copy(4, 4, 1), Copy(7, 7, 1), Swap16(8, 8), Swap16(10, 10), Copy(12, 12, 6)};
// The five rectangles at wire 16 + 8k / ZXR 16 + 16k are converted beside.
constexpr FieldOp k12313[] = {Copy(4, 4, 6), Swap16(10, 10), Copy(12, 12, 1), Swap16(14, 14), Swap32(56, 96),
                              Copy(60, 100, 4)};
constexpr FieldOp k12320[] = {Copy(4, 4, 6), Swap16(10, 10)};
constexpr FieldOp kAddrHost[] = {Addr(0, 0, 1)};
// Six 24-byte wire entries at 8 grow to 144 bytes each in ZXR: 8 + 6 * 24 = 152 and 8 + 6 * 144 =
// 872 start the next ten, which end at wire 392 and ZXR 2312, so the tail keeps a 1920-byte shift
// up to wire 468 / ZXR 2388.
constexpr FieldOp k12321[] = {Swap16(4, 4),
                              Swap16(6, 6),
                              Repeat(8, 8, 6, 24, 144, kAddrHost),
                              Repeat(152, 872, 10, 24, 144, kAddrHost),
                              Swap32(392, 2312),
                              Copy(396, 2316, 4),
                              Swap32(400, 2320),
                              Swap32(404, 2324),
                              Copy(408, 2328, 48),
                              Copy(456, 2376, 2),
                              Copy(458, 2378, 10)};
constexpr FieldOp k12322[] = {Repeat(4, 4, 7, 4, 4, kOne32), Copy(32, 32, 3), Swap16(36, 36), Swap16(38, 38)};
constexpr FieldOp k12323[] = {
    Copy(4, 4, 10),    Swap32(16, 16),    Copy(20, 20, 3),   Copy(28, 28, 1),   Swap32(32, 32),
    Swap32(36, 36),    Copy(44, 44, 2),   Copy(52, 52, 4),   Copy(72, 72, 8),   Copy(84, 84, 2),
    Repeat(88, 88, 4, 4, 4, kOne32),      Copy(108, 108, 4), Copy(116, 116, 5), Copy(128, 128, 5),
    Copy(140, 140, 3), Copy(148, 148, 3), Copy(160, 160, 4), Swap32(164, 164),  Swap32(168, 168),
    Repeat(176, 176, 7, 4, 4, kOne32),    Copy(204, 204, 8), Copy(220, 220, 2), Copy(228, 228, 12),
};
// The six rectangles at wire 16 + 8k / ZXR 16 + 16k are converted beside.
constexpr FieldOp k12324[] = {Swap32(4, 4), Swap32(8, 8), Swap32(12, 12)};
constexpr FieldOp k12328[] = {Copy(4, 4, 3)};
constexpr FieldOp k12329[] = {Copy(4, 4, 2), Swap32(8, 8), Swap16(12, 12), Copy(14, 14, 9)};
// 130 halfwords fill bytes 4..263, and 226 words run from 312 to exactly 1216, the end of the
// record.
constexpr FieldOp k12336[] = {Repeat(4, 4, 130, 2, 2, kOne16), Copy(264, 264, 17), Swap16(282, 282),
                              Copy(296, 296, 2),                Swap16(298, 298),   Swap32(300, 300),
                              Swap32(304, 304),                 Copy(308, 308, 2),  Swap16(310, 310),
                              Repeat(312, 312, 226, 4, 4, kOne32)};

// Takes the ZXR size before the wire size, as kLayouts lists them, and hands them to MakeLayout
// wire first: L(4118, 108, 96, ...) is a 96-byte wire and 108-byte ZXR record. setError stays 17
// for every code but 12311.
template <size_t N>
constexpr Layout L(uint32_t code, uint32_t zxrSize, uint32_t wireSize, const FieldOp (&ops)[N], uint8_t setError = 17)
{
    return MakeLayout(code, wireSize, zxrSize, W::Long, true, 6, setError, true, Serves::Both, ops);
}

// One layout per code converted through RunLayout; SnapLayout finds it by code, so a code missing
// here makes ConvertSnapParamByCode return -2.
constexpr Layout kLayouts[] = {
    L(4118, 108, 96, k4118),       L(12291, 152, 152, k12291),   L(12304, 8, 8, k12304),
    L(12305, 20, 20, k12305),      L(12306, 16, 16, k12306),     L(12307, 64, 64, k12307),
    L(12308, 64, 64, k12308),      L(12309, 152, 152, k12309),   L(12310, 40, 40, k12310),
    // A wrong dwSize of the traffic record is reported as 6.
    L(12311, 204, 204, k12311, 6), L(12312, 76, 76, k12312),     L(12313, 172, 132, k12313),
    L(12320, 32, 32, k12320),      L(12321, 2504, 584, k12321),  L(12322, 164, 164, k12322),
    L(12323, 320, 320, k12323),    L(12324, 144, 96, k12324),    L(12328, 36, 36, k12328),
    L(12329, 32, 32, k12329),      L(12336, 1216, 1216, k12336),
};

constexpr bool AllValid()
{
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    return true;
}
// Checked at compile time, so a mistyped offset or size in any layout stops the build instead of
// corrupting a record.
static_assert(AllValid(), "a field of the snapshot layouts lies outside its record or over another field");

// Rectangles beside a layout: `count` of them at wire 16 + 8k / ZXR 16 + 16k.
// A rectangle that cannot be sent fails the record (error 17) rather than
// going out as zeros.
int Rectangles(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t count)
{
    // Stops at the first rectangle that fails, and the ones before it stay converted;
    // ConvertNormRect reports success as 1.
    for (uint32_t k = 0; k < count; ++k)
        if (ConvertNormRect(wire + 16 + 8 * k, zxr + 16 + 16 * k, int(direction)) != 1)
            return -1;
    return 0;
}

// The camera and traffic records and the ability the older path reads.
constexpr uint32_t kCcdSize = 152, kVtpSize = 204, kCombinedSize = 320;
// SDK commands that read the camera record and read and write the traffic record on devices below
// kVersionSnapCombined; kModeByte is the offset of the mode in ability 768 after
// ConvertAbility768.
constexpr uint32_t kSdkGetCcd = 1067, kSdkSetCcd = 1068, kSdkGetVtp = 1084, kSdkSetVtp = 1085;
constexpr uint32_t kCmdAbilityQuery = 0x11000;
constexpr uint32_t kAbilitySnapCamera = 768;
constexpr uint32_t kModeByte = 10;

// Byte moves between the combined record and the camera record that hold in
// both directions: (combined offset, camera offset, length).
struct Move {
    // Offsets in the 320-byte combined record and the 152-byte camera record, and the number of
    // bytes copied between them.
    uint32_t combined, ccd, length;
};
// Moves that apply in every mode. Combined bytes 76, 78 and 79 trade places with camera bytes 78,
// 76 and 77.
constexpr Move kCcdMoves[] = {
    {4, 4, 72},   {76, 78, 1},   {78, 76, 1},   {79, 77, 1},   {84, 84, 32},
    {142, 119, 1}, {220, 129, 2}, {228, 116, 3}, {231, 120, 5}, {239, 131, 1},
};
constexpr Move kMode1Moves[] = {{160, 132, 1}, {161, 134, 2}, {163, 133, 1}, {164, 136, 8}};
// The camera bytes 13 and 36..39 lie inside the 4..75 range of kCcdMoves, so on the way to the
// camera record these moves must run after kCcdMoves to take effect.
constexpr Move kMode0Moves[] = {{161, 13, 1}, {164, 36, 4}};
// The traffic record's bytes 68..103 hold combined bytes 176..211.
constexpr Move kVtpMove = {176, 68, 36};

// toCombined picks the direction of every copy, so one table serves both get and set. Where two
// moves write the same bytes, the later one in the table wins.
void RunMoves(const Move* moves, size_t n, uint8_t* combined, uint8_t* ccd, bool toCombined)
{
    for (size_t i = 0; i < n; ++i) {
        const Move& m = moves[i];
        if (toCombined)
            std::memcpy(combined + m.combined, ccd + m.ccd, m.length);
        else
            std::memcpy(ccd + m.ccd, combined + m.combined, m.length);
    }
}

// The mode byte of ability 768, asked the way the ability export asks it.
// 0, or -1 with the error of the exchange (23 when unsupported).
int AskSnapMode(CFG_PARAM* p, uint8_t* mode)
{
    // The query names the ability as a big-endian 768; ConvertAbility768 turns the answer to host
    // form before its mode byte is read.
    uint8_t request[4];
    PutBe32(request, kAbilitySnapCamera);
    uint8_t answer[kAbility768Size] = {};
    uint8_t record[kAbility768Size] = {};
    uint32_t received = 0;
    if (p->pDevice->Send(p->dwUserIndex, kCmdAbilityQuery, request, sizeof request, answer, sizeof answer,
                         &received) != 0)
        return -1;
    ConvertAbility768(answer, record, 1);
    *mode = record[kModeByte];
    return 0;
}

} // namespace

int LookupSnapCfgCmd(CFG_PARAM* param)
{
    const int result = LookupRows(kRows, param);
    // Only a found row is adjusted: on a device below kVersionSnapChannel, SDK 1084 goes out
    // without its channel word, while on 0x0300209C or later it keeps it.
    if (result == kLookupFound && ChannelByVersion(param->dwSdkCommand) && param->dwDevVersion < kVersionSnapChannel)
        param->bSendChannel = 0;
    return result;
}

// Returns the table and writes its row count, 23, to count.
const CfgRow* SnapRows(size_t* count)
{
    *count = sizeof kRows / sizeof kRows[0];
    return kRows;
}

const Layout* SnapLayout(uint32_t code)
{
    return FindLayout(kLayouts, code);
}

int ConvertSnapParamByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t /*version*/)
{
    // The trigger records are walked by type rather than by a fixed layout, so they bypass
    // kLayouts.
    if (code == 12326)
        return ConvertCfg12326(wire, zxr, direction);
    if (code == 12327)
        return ConvertCfg12327(wire, zxr, direction);
    const Layout* l = SnapLayout(code);
    if (l == nullptr)
        return -2;
    // The null check follows the lookup, so a code the unit does not own returns -2 even with null
    // buffers.
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    // The rectangles run after the layout and only when the layout succeeded.
    if (RunLayout(*l, wire, zxr, int(direction)) != 0)
        return -1;
    if (code == 12313)
        return Rectangles(wire, zxr, direction, 5);
    if (code == 12324)
        return Rectangles(wire, zxr, direction, 6);
    return 0;
}

// Reads the mode and the device's traffic record before either buffer is touched, so both
// directions pay for these two exchanges. An unsupported ability or traffic record falls back to
// mode 0 and a zero traffic record; any other failure returns -1.
int ConvertOldCfg1067To3001(CFG_PARAM* p, uint8_t* ccd, uint8_t* combined, uint32_t direction)
{
    const bool get = direction != 0;
    // A record the caller sized wrong is refused before anything is sent.
    if (!get && GetHost32(combined) != kCombinedSize)
        return Fail(17);
    uint8_t mode = 0;
    // Mode 0 on a device without ability 768 means combined byte 160 becomes 255 on get and the
    // mode-0 moves apply.
    if (AskSnapMode(p, &mode) != 0) {
        const uint32_t error = CfgLastError();
        SDK_LOG(1, "GetDeviceAbility SNAPCAMERA_ABILITY err[%u]", error);
        if (error != kErrorNotSupported)
            return -1;
        mode = 0;
    }
    std::vector<uint8_t> vtp(kVtpSize);
    uint32_t returned = 0;
    // CfgGetDVRConfig reports success as 1.
    if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, kSdkGetVtp, p->dwChannel, vtp.data(), kVtpSize, &returned) != 1) {
        const uint32_t error = CfgLastError();
        SDK_LOG(1, "ZXR_GET_VTPPARAM err[%u]", error);
        if (error != kErrorNotSupported)
            return -1;
        std::fill(vtp.begin(), vtp.end(), 0);
    }
    if (get) {
        // Checked only after both device exchanges, so a wrongly sized camera record still costs
        // them.
        if (GetHost32(ccd) != kCcdSize)
            return Fail(17);
        // Zeroing first leaves at zero every byte that no move covers; no move touches bytes 0..3,
        // so the size word 320 survives.
        std::memset(combined, 0, kCombinedSize);
        PutHost32(combined, kCombinedSize);
        RunMoves(kCcdMoves, std::size(kCcdMoves), combined, ccd, true);
        // A mode other than 0 or 1 takes neither table and leaves combined bytes 160..171 zero.
        if (mode == 1) {
            RunMoves(kMode1Moves, std::size(kMode1Moves), combined, ccd, true);
        } else if (mode == 0) {
            combined[160] = 255;
            RunMoves(kMode0Moves, std::size(kMode0Moves), combined, ccd, true);
        }
        std::memcpy(combined + kVtpMove.combined, vtp.data() + kVtpMove.ccd, kVtpMove.length);
        return 0;
    }
    // Rebuilt from zero with the 152-byte size word, so camera bytes that no move reaches go out
    // as zero.
    std::memset(ccd, 0, kCcdSize);
    PutHost32(ccd, kCcdSize);
    // The common moves run first, so in mode 0 the mode table then overwrites camera bytes 13 and
    // 36..39.
    RunMoves(kCcdMoves, std::size(kCcdMoves), combined, ccd, false);
    if (mode == 1)
        RunMoves(kMode1Moves, std::size(kMode1Moves), combined, ccd, false);
    else if (mode == 0)
        RunMoves(kMode0Moves, std::size(kMode0Moves), combined, ccd, false);
    // Only the 36 bytes at 68 change; the rest of the traffic record is what the device returned,
    // or zero.
    std::memcpy(vtp.data() + kVtpMove.ccd, combined + kVtpMove.combined, kVtpMove.length);
    // The traffic record read above carries the device's own size word, or
    // none when the device has no such record.
    PutHost32(vtp.data(), kVtpSize);
    // Only the traffic record is written here, and the camera record is left in ccd for the
    // caller. A device without the traffic record still counts as success.
    if (CfgSetDVRConfig(*p->pDevice, p->dwUserIndex, kSdkSetVtp, p->dwChannel, vtp.data(), kVtpSize) != 1) {
        const uint32_t error = CfgLastError();
        SDK_LOG(1, "ZXR_SET_VTPPARAM err[%u]", error);
        if (error != kErrorNotSupported)
            return -1;
    }
    return 0;
}

int OldVersionCfg3001(CFG_PARAM* p)
{
    // Serves only code 12323 on devices below the combined version and refuses everything else.
    if (p->dwConvertCode != 12323 || p->dwDevVersion >= kVersionSnapCombined)
        return Refuse();
    // A device without the CCD record still serves the combined one, from
    // zeros on get; a set leaves the CCD part out.
    return ServeThroughOlder(
        p, {kSdkGetCcd, kSdkSetCcd, kCcdSize}, kCombinedSize,
        [](uint8_t* ccd, uint8_t* combined, uint32_t direction, CFG_PARAM* param) {
            // Reorders the arguments that ServeThroughOlder passes into the converter's (param,
            // older, newer, direction) order.
            return ConvertOldCfg1067To3001(param, ccd, combined, direction);
        },
        OlderUnsupported::Tolerated);
}

} // namespace zcfg
