/*
 * Converts batch configuration requests between caller and device form. ConvertCfgCondHostToNet
 * writes a request's conditions into the send buffer, mostly as a big-endian count word followed
 * by the conditions, with special forms for wall lists and a few commands. ConvertBatchCfgByCmd
 * walks the item arrays of a get or set, calling one converter per item. ConvertStatusList turns
 * the device's per-item status words into error codes. CondForm and ItemForm tables are looked up
 * by command; some items need a second layout pass chosen by a kind field, or positions converted
 * beside the layout.
 */
#include "ConvertBatchParam.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "CfgLayout.h"
#include "ConvertMatrixParam.h"
#include "ConvertTriggerParam.h"
#include "ConvertVcaParam.h"
#include "FieldConvert.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "protocol/StatusConvertErrorCode.h"

namespace zcfg {

namespace {

using W = WireHeader;

// Conditions: ZXR size, the fields after dwSize (same offsets on the wire),
// the error of a wrong dwSize, and whether only the first one travels.
struct CondForm {
    // Inclusive command range served by this condition form; no two ranges in kConds overlap.
    uint32_t commandLow;
    uint32_t commandHigh;
    uint32_t size;
    const FieldOp* ops;
    uint32_t opCount;
    uint32_t sizeError;
    // When set, only the first condition is converted, although the count word still carries the
    // full count.
    bool firstOnly;
    const char* name;
};

constexpr FieldOp kCond3216[] = {Swap32(4, 4), Copy(8, 8, 32), Swap32(40, 40), Swap32(76, 76)};
constexpr FieldOp kCondTwoWords[] = {Swap32(4, 4), Swap32(8, 8)};
constexpr FieldOp kCondStream[] = {Copy(4, 4, 32), Swap32(36, 36)};
constexpr FieldOp kCondDevice[] = {Copy(4, 4, 32), Swap32(36, 36), Swap32(40, 40)};

template <size_t N>
constexpr CondForm Cond(uint32_t low, uint32_t high, uint32_t size, const FieldOp (&ops)[N], uint32_t error,
                        bool firstOnly, const char* name)
{
    // The op count is taken from the array's size, so it cannot drift from the table.
    return {low, high, size, ops, uint32_t(N), error, firstOnly, name};
}

// A condition size mismatch that names no error of its own is a caller's
// size: 17.
constexpr CondForm kConds[] = {
    Cond(3216, 3217, 112, kCond3216, 17, false, "ConvertMutiStreamCompressionCondHostToNet"),
    Cond(3224, 3224, 20, kCondTwoWords, 6, true, "ConvertPrestcfgHostToNet"),
    Cond(3225, 3225, 20, kCondTwoWords, 6, true, "ConvertPtzCruiseCfgHostToNet"),
    Cond(6017, 6022, 72, kCondStream, 17, false, "ConvertStreamInfoHostToNet"),
    Cond(6105, 6105, 44, kCondTwoWords, 6, false, "ConvertDefaultVideoCond"),
    Cond(1650, 1659, 104, kCondDevice, 6, false, "ConvertDeviceIDInfoHostToNet"),
    Cond(3017, 3018, 28, kCondTwoWords, 17, false, "ConvertItcVideoTrigCond"),
    Cond(5072, 5073, 28, kCondTwoWords, 17, false, "ConvertItsOverlapCond"),
};

constexpr Layout CondLayout(const CondForm& c)
{
    // The size word is checked by ConvertConditions itself, against the form's own error, before
    // this layout runs.
    return {0, c.size, c.size, W::Long, true, 0, 0, false, Serves::Both, c.ops, c.opCount};
}

constexpr bool CondsValid()
{
    for (const CondForm& c : kConds)
        if (!ValidLayout(CondLayout(c)))
            return false;
    return true;
}
static_assert(CondsValid(), "a field of the batch conditions lies outside its record or over another field");

const CondForm* FindCond(uint32_t command)
{
    for (const CondForm& c : kConds)
        if (command >= c.commandLow && command <= c.commandHigh)
            return &c;
    return nullptr;
}

// The single 28-byte condition of SDK 6405, at the start of the request.
constexpr FieldOp kCond6405Ops[] = {Swap32(4, 4), Swap32(8, 8)};
constexpr Layout kCond6405 = MakeLayout(0, 28, 28, W::Long, true, 6, 17, true, Serves::Both, kCond6405Ops);

int ConvertConditions(const CondForm& c, CFG_PARAM* p, uint8_t* out)
{
    // A count of 0 means one condition. The product is taken in 64 bits, so a count of 0x40000000
    // with 112-byte conditions cannot wrap past the buffer check.
    const uint32_t n = p->dwIDCount == 0 ? 1 : p->dwIDCount;
    const uint32_t converted = c.firstOnly ? 1 : n;
    // The caller's list must hold every condition read.
    if (uint64_t(converted) * c.size > p->dwCondBufSize)
        return Fail(17);
    const Layout layout = CondLayout(c);
    for (uint32_t i = 0; i < converted; ++i) {
        const uint8_t* from = p->pCondBuf + i * c.size;
        const uint32_t size = GetHost32(from);
        // On a mismatch the conditions before this one are already written to `out`.
        if (size != c.size) {
            SDK_LOG(2, "%s size[%u] is wrong", c.name, size);
            return Fail(c.sizeError);
        }
        // The layout reads the record it is given; the caller's stays as it is.
        uint8_t record[112];
        static_assert(sizeof record >= 104, "the largest condition");
        std::memcpy(record, from, c.size);
        uint8_t* to = out + i * c.size;
        // Cleared first so that bytes no op writes go out as zero.
        std::memset(to, 0, c.size);
        RunLayout(layout, to, record, 0);
    }
    return 0;
}

// Items.
constexpr FieldOp k3216[] = {Swap32(4, 4), Copy(9, 9, 3), Swap32(12, 12), Swap32(16, 16), Swap16(20, 20),
                             Copy(22, 22, 5)};
// The mode byte at 8 is converted by a second layout chosen after this one.
constexpr Layout k3216Layout = MakeLayout(0, 116, 116, W::Long, true, 6, 6, true, Serves::Both, k3216);
// The mode byte: stream kind 2 keeps bit 7.
constexpr FieldOp kModeKeep[] = {Kind(8, 8, true)};
constexpr FieldOp kModePlain[] = {Kind(8, 8, false)};

template <size_t N>
constexpr Layout Body(uint32_t wireSize, uint32_t zxrSize, const FieldOp (&ops)[N])
{
    // W::None with no checks: used only after a head layout has already checked the record's size.
    return MakeLayout(0, wireSize, zxrSize, W::None, false, 0, 0, false, Serves::Both, ops);
}
constexpr Layout kModeKeepLayout = Body(116, 116, kModeKeep);
constexpr Layout kModePlainLayout = Body(116, 116, kModePlain);

// Preset and cruise point: the two positions (float against u16
// thousandths) are converted beside the layout.
constexpr FieldOp kPreset[] = {Swap32(4, 4), Swap16(12, 16)};
// Device items are 44 bytes and caller items 48: the two u16 positions at device 8 and 10 become
// floats at caller 8 and 12, which moves later fields 4 bytes.
constexpr Layout kPresetLayout = MakeLayout(0, 44, 48, W::Long, true, 6, 17, true, Serves::Both, kPreset);
constexpr FieldOp kCruisePoint[] = {Swap32(0, 0), Swap32(4, 4), Copy(12, 16, 2), Swap16(14, 18)};
constexpr FieldOp kCruise[] = {Swap32(4, 4), Repeat(8, 8, 32, 44, 48, kCruisePoint)};
// 32 points end at 8 + 32 × 44 = 1416 on the device and 8 + 32 × 48 = 1544 on the caller side,
// inside their records.
constexpr Layout kCruiseLayout = MakeLayout(0, 1448, 1576, W::Long, true, 6, 17, true, Serves::Both, kCruise);

// Stream source: the kind byte picks one of two forms.
constexpr FieldOp kSourceHead[] = {Copy(4, 4, 1), Copy(8, 8, 1)};
// Only the kind and byte 8 are converted here; StreamSource picks the body by the kind.
constexpr Layout kSourceLayout = MakeLayout(0, 260, 304, W::Long, true, 6, 17, true, Serves::Both, kSourceHead);
constexpr FieldOp kSourceAddress[] = {Copy(9, 9, 1),   Copy(12, 12, 32), Copy(44, 44, 16),   Copy(60, 60, 64),
                                      Addr(124, 124, 1), Swap16(148, 268), Copy(150, 270, 2), Swap32(152, 272)};
constexpr FieldOp kSourceUrl[] = {Copy(9, 9, 240)};
constexpr Layout kSourceAddressLayout = Body(260, 304, kSourceAddress);
constexpr Layout kSourceUrlLayout = Body(260, 304, kSourceUrl);
constexpr uint8_t kSourceKindAddress = 0;
constexpr uint8_t kSourceKindUrl = 4;

constexpr FieldOp kDay[] = {Swap16(0, 0), RecType(2, 2)};
constexpr FieldOp kSegment[] = {Copy(0, 0, 4), RecType(4, 4)};
constexpr FieldOp kSchedule[] = {Swap32(8, 8),    Repeat(12, 12, 7, 4, 4, kDay), Repeat(40, 40, 56, 8, 8, kSegment),
                                 Swap32(488, 488), Swap32(492, 492), Swap32(496, 496), Copy(500, 500, 2)};
constexpr Layout kScheduleLayout = MakeLayout(0, 512, 512, W::Long, true, 6, 17, true, Serves::Both, kSchedule);
constexpr FieldOp kStatus[] = {Copy(4, 4, 1), Swap32(8, 8)};
constexpr Layout kStatusLayout = MakeLayout(0, 20, 20, W::Long, true, 6, 17, true, Serves::Both, kStatus);
// Six words, the first one too; no size word is checked.
constexpr FieldOp kDefaultVideo[] = {Swap32(0, 0),   Swap32(4, 4),   Swap32(8, 8),
                                     Swap32(12, 12), Swap32(16, 16), Swap32(20, 20)};
constexpr Layout kDefaultVideoLayout =
    MakeLayout(0, 36, 36, W::None, false, 0, 0, true, Serves::Both, kDefaultVideo);

static_assert(ValidLayout(k3216Layout) && ValidLayout(kModeKeepLayout) && ValidLayout(kModePlainLayout) &&
                  ValidLayout(kPresetLayout) && ValidLayout(kCruiseLayout) && ValidLayout(kSourceLayout) &&
                  ValidLayout(kSourceAddressLayout) && ValidLayout(kSourceUrlLayout) && ValidLayout(kScheduleLayout) &&
                  ValidLayout(kStatusLayout) && ValidLayout(kDefaultVideoLayout) && ValidLayout(kCond6405),
              "a field of the batch items lies outside its record or over another field");

void Position(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // Non-zero direction is towards the caller: device thousandths become a float. Direction 0
    // scales the caller's float back into a big-endian u16.
    if (direction != 0) {
        const float v = ThousandthsToFloat(GetBe16(wire));
        std::memcpy(zxr, &v, 4);
    } else {
        float v;
        std::memcpy(&v, zxr, 4);
        ScaleFloatToU16(wire, v);
    }
}

int Preset(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // The layout's size check runs first, so a rejected item gets no positions written.
    if (RunLayout(kPresetLayout, wire, zxr, int(direction)) != 0)
        return -1;
    Position(wire + 8, zxr + 8, direction);
    Position(wire + 10, zxr + 12, direction);
    return 0;
}

int Cruise(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (RunLayout(kCruiseLayout, wire, zxr, int(direction)) != 0)
        return -1;
    for (uint32_t i = 0; i < 32; ++i) {
        // For example, point 1 reads device bytes 60 and 62 into caller bytes 64 and 68.
        Position(wire + 8 + 44 * i + 8, zxr + 8 + 48 * i + 8, direction);
        Position(wire + 8 + 44 * i + 10, zxr + 8 + 48 * i + 12, direction);
    }
    return 0;
}

int MultiStream(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (RunLayout(k3216Layout, wire, zxr, int(direction)) != 0)
        return -1;
    // The stream kind of this record decides whether bit 7 travels.
    const uint32_t kind = direction != 0 ? GetBe32(wire + 4) : GetHost32(zxr + 4);
    RunLayout(kind == 2 ? kModeKeepLayout : kModePlainLayout, wire, zxr, int(direction));
    return 0;
}

int StreamSource(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (RunLayout(kSourceLayout, wire, zxr, int(direction)) != 0)
        return -1;
    // The head layout has copied byte 4 in either direction, so zxr[4] holds the kind both ways.
    // Any kind other than 0 or 4 converts the head only.
    const uint8_t kind = zxr[4];
    if (kind == kSourceKindAddress)
        RunLayout(kSourceAddressLayout, wire, zxr, int(direction));
    else if (kind == kSourceKindUrl)
        RunLayout(kSourceUrlLayout, wire, zxr, int(direction));
    return 0;
}

template <const Layout& L>
int Plain(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // Binding the layout as a template argument gives one plain function per layout, so it fits
    // ItemForm's function pointer.
    return RunLayout(L, wire, zxr, int(direction));
}

struct ItemForm {
    uint32_t get;
    // 0 when the item has no set command of its own.
    uint32_t set;
    uint32_t zxrSize;
    uint32_t wireSize;
    int (*convert)(uint8_t* wire, uint8_t* zxr, uint32_t direction);
    const char* name;
};

constexpr ItemForm kItems[] = {
    {3216, 3217, 116, 116, MultiStream, "ConvertMutiStreamCompressionParam"},
    {3224, 0, 48, 44, Preset, "ConvertPresetCfg"},
    {3225, 0, 1576, 1448, Cruise, "ConvertPtzCruiseCfg"},
    {6017, 6018, 304, 260, StreamSource, "ConvertStreamRecordStatus"},
    {6019, 6020, 512, 512, Plain<kScheduleLayout>, "ConvertStreamRecordStatus"},
    {6021, 6022, 20, 20, Plain<kStatusLayout>, "ConvertStreamRecordStatus"},
    {6105, 0, 36, 36, Plain<kDefaultVideoLayout>, "ConvertDefaultVideo"},
};

} // namespace

// Writes a request's conditions into the send buffer, choosing the form by the SDK command; every
// buffer shortfall is error 17.
int ConvertCfgCondHostToNet(CFG_PARAM* p)
{
    uint8_t* out = p->struSendProBuf.pBuf;
    if (out != nullptr && WallItemSize(p->dwSdkCommand) != 0) {
        // Wall lists: the count, then one wall number per item; a request
        // for every item is the count alone.
        if (p->dwIDCount == 0xFFFFFFFFu) {
            if (p->struSendProBuf.dwBufSize < 4)
                return Fail(17);
            PutBe32(out, p->dwIDCount);
            return 0;
        }
        const uint32_t n = p->dwIDCount == 0 ? 1 : p->dwIDCount;
        if (p->pCondBuf == nullptr) {
            SDK_LOG(2, "ConvertDecoderWall buffer is NULL");
            return Fail(17);
        }
        // Both bounds use 64 bits: the caller's list must hold n wall numbers and the send buffer
        // the count plus n words.
        if (uint64_t(n) * 4 > p->dwCondBufSize || p->struSendProBuf.dwBufSize < 4 + uint64_t(n) * 4)
            return Fail(17);
        PutBe32(out, n);
        for (uint32_t i = 0; i < n; ++i)
            PutBe32(out + 4 + 4 * i, GetHost32(p->pCondBuf + 4 * i));
        return 0;
    }
    if (out == nullptr || p->pCondBuf == nullptr) {
        SDK_LOG(2, "ConvertCfgCondHostToNet buffer is NULL");
        return Fail(17);
    }
    switch (p->dwSdkCommand) {
    case 1147:
        // One u32 without a count word.
        if (p->dwCondBufSize < 4 || p->struSendProBuf.dwBufSize != 4)
            return Fail(17);
        PutBe32(out, GetHost32(p->pCondBuf));
        return 0;
    case 9009: {
        // Two words of a 28-byte record, without size or count word.
        if (p->dwCondBufSize < 28 || p->struSendProBuf.dwBufSize < 8)
            return Fail(17);
        // The buffer checks come before the size word is read, so a short buffer is error 17 even
        // when the size is also wrong.
        if (GetHost32(p->pCondBuf) != 28)
            return Fail(6);
        PutBe32(out, GetHost32(p->pCondBuf + 4));
        PutBe32(out + 4, GetHost32(p->pCondBuf + 8));
        return 0;
    }
    case 9010:
        // Two words and a byte, no size word.
        if (p->dwCondBufSize < 9 || p->struSendProBuf.dwBufSize < 9)
            return Fail(17);
        PutBe32(out, GetHost32(p->pCondBuf));
        PutBe32(out + 4, GetHost32(p->pCondBuf + 4));
        out[8] = p->pCondBuf[8];
        return 0;
    case 6405: {
        if (p->dwCondBufSize < 28 || p->struSendProBuf.dwBufSize < 28)
            return Fail(17);
        uint8_t record[28];
        std::memcpy(record, p->pCondBuf, sizeof record);
        // The layout runs on a copy, so the caller's condition stays as it is; there is no count
        // word.
        return RunLayout(kCond6405, out, record, 0);
    }
    default:
        break;
    }
    // Any command not handled above and not in kConds is error 17.
    const CondForm* c = FindCond(p->dwSdkCommand);
    if (c == nullptr)
        return Fail(17);
    const uint32_t n = p->dwIDCount == 0 ? 1 : p->dwIDCount;
    const uint32_t converted = c->firstOnly ? 1 : n;
    if (p->struSendProBuf.dwBufSize < 4 + uint64_t(converted) * c->size)
        return Fail(17);
    // The count word always carries n; for example, 3224 with dwIDCount 5 sends the count 5
    // followed by a single 20-byte condition.
    PutBe32(out, n);
    return ConvertConditions(*c, p, out + 4);
}

int ConvertStatusList(uint32_t count, const uint8_t* statusWords, int32_t* list)
{
    if (statusWords == nullptr || list == nullptr)
        return -1;
    GlobalCtrl* global = GetGlobalCtrl();
    // A count of 0 means one status word, and the list must hold that many entries.
    const uint32_t n = count == 0 ? 1 : count;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t error = 0;
        ConvertCommandStatusToErrorCode(GetBe32(statusWords + 4 * i), &error);
        // The last error is set for each item, so afterwards it holds the code of the last item.
        global->SetLastError(error);
        list[i] = int32_t(error);
    }
    return 0;
}

int ConvertBatchCfgByCmd(uint32_t command, uint32_t count, uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // Lists whose walk has rules of its own.
    if (command == 3017 || command == 3018)
        return ConvertVideoTriggerParam(count, wire, zxr, direction);
    if (command == 5072 || command == 5073)
        return BatchITSOverlapCfgConvert(count, wire, zxr, direction);
    const ItemForm* form = nullptr;
    // The search keeps the last match. Command 0 is excluded so that the entries whose set command
    // is 0 never match it.
    for (const ItemForm& f : kItems)
        if (command != 0 && (f.get == command || f.set == command))
            form = &f;
    // Any command this table does not list is left to the wall batch converter.
    if (form == nullptr)
        return ConvertWallBatch(command, count, wire, zxr, direction);
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    const uint32_t n = count == 0 ? 1 : count;
    // Items are strided by each side's size in 64 bits. The first failing item stops the walk,
    // with the earlier items already converted.
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* w = wire + uint64_t(i) * form->wireSize;
        uint8_t* z = zxr + uint64_t(i) * form->zxrSize;
        if (form->convert(w, z, direction) != 0) {
            // The logged size is the size word of the failing item, read from the side being
            // converted from.
            SDK_LOG(2, "%s IDCount[%u] size[%u] is wrong", form->name, n, direction != 0 ? GetBe32(w) : GetHost32(z));
            return -1;
        }
    }
    return 0;
}

} // namespace zcfg
