// The configuration converters on device answers: every single-record get
// of every command table through the entry point (the answer handed over
// by a device that sends the input), batch items with their count, the
// ability-list walk, and alarm records with data blocks behind them, each
// held to the packet that carries it.
//
// Byte 0 picks the form, bytes 1-2 the SDK command or converter, byte 3 a count
// or flag; the rest is the device's bytes, in a heap buffer of exactly their
// length. A call answers success, or failure with an error set; nothing is
// written behind the caller's record; a record read, written back and read
// again is written back the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "CfgParam.h"
#include "CfgRows.h"
#include "ConfigBaseFun.h"
#include "ConvertAbilityList.h"
#include "ConvertBatchParam.h"
#include "ConvertCfgCode4259.h"
#include "ConvertCfgUnit12288.h"
#include "ConvertCfgUnit16386.h"
#include "ConvertCfgUnit20480.h"
#include "ConvertCfgUnit503.h"
#include "ConvertMatrixParam.h"
#include "ConvertSnapParam.h"
#include "ConvertVcaAlarm.h"
#include "ConvertVcaCfg.h"
#include "ConvertXVRParam.h"
#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"

using namespace zcfg;

namespace {

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kCanaryBytes = 16;

// Names the broken invariant before stopping, so that a crash input says
// what it found.
[[noreturn]] void Broken(const char* what, uint32_t command)
{
    std::fprintf(stderr, "zansdk_config: %s (command %u)\n", what, command);
    std::abort();
}

uint32_t LastError()
{
    uint32_t e = 0;
    GetGlobalCtrl()->GetLastError(&e);
    return e;
}

// A device that answers every request with the same bytes and keeps what a
// set sends.
class AnsweringDevice : public CfgDevice {
public:
    int CheckUser(int) override { return 0; }
    uint32_t DeviceVersion(int) override { return 0x040130CF; }
    uint8_t Flag0(int) override { return 0xFF; }
    uint8_t Flag1(int) override { return 0xFF; }
    uint8_t Flag2(int) override { return 0xFF; }
    int16_t DeviceType(int) override { return 200; }
    int Send(int, uint32_t, const void* body, uint32_t length, void* recv, uint32_t recvSize,
             uint32_t* received) override
    {
        if (recv == nullptr) {
            const auto* b = static_cast<const uint8_t*>(body);
            sent.assign(b, b + length);
            return 0;
        }
        *received = uint32_t(answer.size());
        if (answer.size() > recvSize) {
            GetGlobalCtrl()->SetLastError(43);
            return -1;
        }
        if (!answer.empty())
            std::memcpy(recv, answer.data(), answer.size());
        return 0;
    }
    std::vector<uint8_t> answer;
    std::vector<uint8_t> sent;
};

std::vector<CfgRow> SingleRows()
{
    std::vector<CfgRow> all;
    for (auto rowsOf : {BaseRows, StreamRows, Unit12288Rows, Unit20480Rows, Unit503Rows, Code4259Rows, MatrixRows,
                        SnapRows, VcaRows, Unit16386Rows}) {
        size_t n = 0;
        const CfgRow* rows = rowsOf(&n);
        for (size_t i = 0; i < n; ++i)
            if (rows[i].form == RowForm::Single && rows[i].sdkGet != 0 && rows[i].fallback == nullptr)
                all.push_back(rows[i]);
    }
    return all;
}

void CheckResult(int ok, uint32_t command)
{
    const uint32_t error = LastError();
    if ((ok == 1) != (error == 0))
        Broken("a result that disagrees with the error", command);
}

void CheckCanaries(const std::vector<uint8_t>& out, size_t size, uint32_t command)
{
    for (size_t i = size; i < out.size(); ++i)
        if (out[i] != kCanary)
            Broken("written behind the record", command);
}

// Reads `row` from `answer`; on success writes the record back, reads what
// was written and writes that back again: both writes must agree.
void SingleGet(const CfgRow& row, const uint8_t* data, size_t size)
{
    AnsweringDevice device;
    device.answer.assign(data, data + size);
    std::vector<uint8_t> out(row.zxrSize + kCanaryBytes, kCanary);
    uint32_t returned = 0;
    const int ok = CfgGetDVRConfig(device, 0, row.sdkGet, 1, out.data(), row.zxrSize, &returned);
    CheckResult(ok, row.sdkGet);
    CheckCanaries(out, row.zxrSize, row.sdkGet);
    if (ok != 1) {
        for (size_t i = 0; i < row.zxrSize; ++i)
            if (out[i] != kCanary)
                Broken("a failed get wrote the caller's buffer", row.sdkGet);
        return;
    }
    if (returned != row.zxrSize || row.sdkSet == 0)
        return;
    if (CfgSetDVRConfig(device, 0, row.sdkSet, 1, out.data(), row.zxrSize) != 1)
        return;   // a value the device form cannot carry, refused with its error
    const size_t prefix = row.chanSet ? 4 : 0;
    if (device.sent.size() != prefix + row.wireSize)
        Broken("a set of the wrong length", row.sdkSet);
    std::vector<uint8_t> first(device.sent.begin() + long(prefix), device.sent.end());
    // The device keeps its own size word where a write carries the caller's.
    device.answer = first;
    if (row.sdkSet == 2006 || row.sdkSet == 2008) {
        const uint32_t w = row.wireSize;
        device.answer[0] = uint8_t(w >> 24), device.answer[1] = uint8_t(w >> 16);
        device.answer[2] = uint8_t(w >> 8), device.answer[3] = uint8_t(w);
    }
    std::vector<uint8_t> again(row.zxrSize, 0);
    if (CfgGetDVRConfig(device, 0, row.sdkGet, 1, again.data(), row.zxrSize, &returned) != 1)
        Broken("what a set wrote cannot be read", row.sdkGet);
    if (CfgSetDVRConfig(device, 0, row.sdkSet, 1, again.data(), row.zxrSize) != 1)
        Broken("what was read back cannot be written", row.sdkSet);
    // Thousandths in a u32 beyond a float's 24 bits move a little on every
    // pass through the caller's float (the calibration block, the signed
    // values of 1180/1181); every other record settles after one pass.
    const bool settles = row.sdkGet != 183 && row.sdkGet != 1181;
    if (settles && std::vector<uint8_t>(device.sent.begin() + long(prefix), device.sent.end()) != first)
        Broken("a second write differs from the first", row.sdkSet);
}

struct BatchForm {
    uint32_t command, wireItem, zxrItem;
};
constexpr BatchForm kBatches[] = {
    {3216, 116, 116}, {3224, 44, 48}, {3225, 1448, 1576}, {6017, 260, 304}, {6019, 512, 512},
    {6021, 20, 20},   {6105, 36, 36}, {3017, 3496, 4640}, {5072, 1560, 1560},
};

void BatchItems(const BatchForm& form, uint32_t count, const uint8_t* data, size_t size)
{
    // The items in a buffer of exactly n wire items: the input, then zeros.
    const size_t wireBytes = size_t(count) * form.wireItem;
    auto wire = std::make_unique<uint8_t[]>(wireBytes);
    std::memset(wire.get(), 0, wireBytes);
    std::memcpy(wire.get(), data, size < wireBytes ? size : wireBytes);
    std::vector<uint8_t> out(size_t(count) * form.zxrItem + kCanaryBytes, kCanary);
    GetGlobalCtrl()->SetLastError(0);
    const int result = ConvertBatchCfgByCmd(form.command, count, wire.get(), out.data(), 1);
    if (result != 0 && LastError() == 0)
        Broken("a refused batch without an error", form.command);
    CheckCanaries(out, size_t(count) * form.zxrItem, form.command);
}

void AlarmRecord(uint32_t which, int flag, const uint8_t* data, size_t size)
{
    auto packet = std::make_unique<uint8_t[]>(size);
    std::memcpy(packet.get(), data, size);
    const uint8_t* p = packet.get();
    const uint32_t length = uint32_t(size);
    GetGlobalCtrl()->SetLastError(0);
    auto run = [&](auto record, auto convert) {
        using Record = decltype(record);
        std::vector<uint8_t> out(sizeof(Record) + kCanaryBytes, kCanary);
        const int result = convert(out.data());
        if (result != 0 && LastError() == 0)
            Broken("a refused alarm record without an error", which % 7);
        CheckCanaries(out, sizeof(Record), which % 7);
    };
    switch (which % 7) {
    case 0:
        if (size >= kSnapAlarmWire)
            run(ZXR_SNAP_ALARM{}, [&](uint8_t* z) { return ConvertSnapAlarm(p, z, length, flag); });
        break;
    case 1:
        if (size >= kSnapNewAlarmWire)
            run(ZXR_SNAP_NEW_ALARM{}, [&](uint8_t* z) { return ConvertSnapNewAlarm(p, z, 1, length); });
        break;
    case 2:
        if (size >= kAlarmMsg4358Wire)
            run(ZXR_ALARM_MSG_4358{}, [&](uint8_t* z) { return ConvertAlarmMsg4358(p, z, 1, length); });
        break;
    case 3:
        if (size >= kFaceSnapAlarmWire)
            run(ZXR_FACE_SNAP_ALARM{}, [&](uint8_t* z) { return ConvertFaceSnapAlarm(p, z, 1, length); });
        break;
    case 4:
        if (size >= kFaceSnapMatchAlarmWire)
            run(ZXR_FACE_SNAP_MATCH_ALARM{}, [&](uint8_t* z) { return ConvertFaceSnapMatchAlarm(p, z, 1, length); });
        break;
    case 5:
        if (size >= kVcaRuleAlarmWire)
            run(ZXR_VCA_RULE_ALARM{},
                [&](uint8_t* z) { return ConvertVcaRuleAlarm(packet.get(), z, 1, length); });
        break;
    default:
        if (size >= kVcaAlarm4368Wire)
            run(ZXR_VCA_ALARM_4368{}, [&](uint8_t* z) { return ConvertVcaAlarm4368(p, z, 1, length); });
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<CfgRow> rows = SingleRows();
    if (size < 4)
        return 0;
    const uint8_t form = data[0] % 4;
    const uint32_t pick = uint32_t(data[1]) << 8 | data[2];
    const uint8_t arg = data[3];
    data += 4;
    size -= 4;
    // Each form's bytes in a buffer of exactly their length.
    auto exact = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    if (size != 0)
        std::memcpy(exact.get(), data, size);
    switch (form) {
    case 0: {
        // The SDK get command named by `pick`, else a row by position.
        const CfgRow* row = &rows[pick % rows.size()];
        for (const CfgRow& r : rows)
            if (r.sdkGet == pick)
                row = &r;
        SingleGet(*row, exact.get(), size);
        break;
    }
    case 1: {
        const BatchForm& b = kBatches[pick % (sizeof kBatches / sizeof kBatches[0])];
        BatchItems(b, arg % 4 + 1, exact.get(), size);
        break;
    }
    case 2: {
        auto list = std::make_unique<ZXR_ABILITY_LIST>();
        GetGlobalCtrl()->SetLastError(0);
        if (ConvertAbilityList(exact.get(), uint32_t(size), list.get()) != 0 && LastError() == 0)
            Broken("a refused ability list without an error", 0);
        break;
    }
    default:
        AlarmRecord(pick, arg & 1, exact.get(), size);
        break;
    }
    return 0;
}
