#include "CfgRows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

int Fail(uint32_t error)
{
    GetGlobalCtrl()->SetLastError(error);
    return kLookupFailed;
}

uint32_t CfgLastError()
{
    uint32_t error = 0;
    GetGlobalCtrl()->GetLastError(&error);
    return error;
}

namespace {

constexpr uint32_t kErrorNotSupported = 23;

// The older pair's call failed: a failure unless the device merely lacks the
// record and the caller tolerates that.
bool OlderCallFails(uint32_t command, OlderUnsupported unsupported)
{
    const uint32_t error = CfgLastError();
    SDK_LOG(1, "older command[%u] err[%u]", command, error);
    return unsupported == OlderUnsupported::Fails || error != kErrorNotSupported;
}

} // namespace

int ServeThroughOlder(CFG_PARAM* p, const OlderPair& older, uint32_t newerSize, OlderConvert convert,
                      OlderUnsupported unsupported)
{
    std::vector<uint8_t> record(older.size);
    if (p->dwDirection == kDirectionGet) {
        uint32_t returned = 0;
        if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, older.get, p->dwChannel, record.data(), older.size,
                            &returned) != 1) {
            if (OlderCallFails(older.get, unsupported))
                return kLookupFailed;
            std::fill(record.begin(), record.end(), 0);
        }
        std::vector<uint8_t> newer(newerSize);
        if (convert(record.data(), newer.data(), kDirectionGet, p) != 0)
            return kLookupFailed;
        std::memcpy(p->pUserOutBuf, newer.data(), newerSize);
        p->dwoutBufSize = newerSize;
        return kLookupServed;
    }
    if (convert(record.data(), p->pSdkBuf, kDirectionSet, p) != 0)
        return kLookupFailed;
    if (CfgSetDVRConfig(*p->pDevice, p->dwUserIndex, older.set, p->dwChannel, record.data(), older.size) != 1 &&
        OlderCallFails(older.set, unsupported))
        return kLookupFailed;
    return kLookupServed;
}

const CfgRow* FindRow(const CfgRow* rows, size_t count, uint32_t sdkCommand)
{
    for (size_t i = 0; i < count; ++i) {
        if ((rows[i].sdkGet != 0 && rows[i].sdkGet == sdkCommand) ||
            (rows[i].sdkSet != 0 && rows[i].sdkSet == sdkCommand))
            return &rows[i];
    }
    return nullptr;
}

namespace {

int LookupBatchRow(const CfgRow& row, CFG_PARAM* p);

} // namespace

bool GateCloses(const Gate& gate, const CFG_PARAM& p)
{
    switch (gate.kind) {
    case Gate::None:
        return false;
    case Gate::VersionBelow:
        return p.dwDevVersion < gate.version;
    case Gate::VersionBelowOrFlagClear: {
        const uint32_t flags[3] = {p.dwUserFlag0, p.dwUserFlag1, p.dwUserFlag2};
        return p.dwDevVersion < gate.version || (flags[gate.flagByte] & (1u << gate.bit)) == 0;
    }
    case Gate::VersionBelowOrSingle:
        return p.dwDevVersion < gate.version || p.dwDevVersion == gate.other;
    case Gate::VersionBelowExcept:
        return p.dwDevVersion < gate.version && p.dwDevVersion != gate.other;
    case Gate::DeviceTypeNotIn:
        for (uint8_t i = 0; i < gate.typeCount; ++i)
            if (gate.types[i] == p.wDevType)
                return false;
        return true;
    }
    return false;
}

namespace {

// The sizes of a batch of n items: the caller's records and conditions, the
// wire items, the status list, the request and the answer.
int LookupBatchRow(const CfgRow& row, CFG_PARAM* p)
{
    const bool get = p->dwDirection == kDirectionGet;
    const uint64_t n = p->dwIDCount;
    if (n == 0xFFFFFFFFu && get && row.countedGet) {
        // Every item: room for the most a device may hold; the device's
        // count word says how many came.
        p->dwConvertCode = row.code;
        p->dwoutBufSize = kMaxBatchItems * row.zxrSize;
        p->dwTempBufSize = 4 + kMaxBatchItems * row.wireSize;
        p->dwStatusListSize = 0;
        p->struSendProBuf.dwBufSize = 4;
        p->struRecvProBuf.dwBufSize = p->dwTempBufSize;
        p->dwCommToDVR = row.devGet;
        p->bSendChannel = 0;
        return kLookupFound;
    }
    if (n == 0xFFFFFFFFu || n > kMaxBatchItems)
        return Refuse();
    if (row.exactSizes) {
        const uint32_t records = get ? p->dwUserOutBufSize : p->dwoutBufSize;
        if (records != n * row.zxrSize || p->struSendProBuf.dwBufSize != n * row.condSize) {
            SDK_LOG(1, "sdk command[%u] IDCount[%u] sizes do not match", p->dwSdkCommand, uint32_t(n));
            return Refuse();
        }
    }
    // The caller's records must hold every item a set reads.
    if (!get && p->dwoutBufSize < n * row.zxrSize)
        return Refuse();
    const uint32_t countWord = get && row.countedGet ? 4 : 0;
    p->dwConvertCode = row.code;
    p->dwoutBufSize = uint32_t(n * row.zxrSize);
    p->dwTempBufSize = uint32_t(countWord + n * row.wireSize);
    p->dwStatusListSize = uint32_t(n * 4);
    p->struSendProBuf.dwBufSize =
        row.sendSize != 0 ? row.sendSize : uint32_t(4 + n * row.condSize + (get ? 0 : n * row.wireSize));
    if (!get && row.sendSize != 0)
        p->struSendProBuf.dwBufSize += uint32_t(n * row.wireSize);
    p->struRecvProBuf.dwBufSize = uint32_t(get ? countWord + n * (row.wireSize + 4) : row.noAnswer ? 0 : n * 4);
    if (row.fallback != nullptr && GateCloses(row.gate, *p))
        return row.fallback(p);
    p->dwCommToDVR = get ? row.devGet : row.devSet;
    p->bSendChannel = 0;
    return kLookupFound;
}

} // namespace

int LookupRows(const CfgRow* rows, size_t count, CFG_PARAM* p)
{
    const CfgRow* row = FindRow(rows, count, p->dwSdkCommand);
    if (row == nullptr)
        return kLookupNotMine;
    const bool get = p->dwDirection == kDirectionGet;
    // A get export called with the set command (or the other way) asks for a
    // direction the command does not have.
    if (p->dwSdkCommand != (get ? row->sdkGet : row->sdkSet)) {
        SDK_LOG(2, "sdk command[%u] has no %s direction", p->dwSdkCommand, get ? "get" : "set");
        return Refuse();
    }
    // Exact-size commands take no other size, in either direction.
    if (row->form == RowForm::Single && row->exactSizes &&
        (get ? p->dwUserOutBufSize : p->dwoutBufSize) != row->zxrSize) {
        SDK_LOG(1, "sdk command[%u] size[%u] != [%u]", p->dwSdkCommand, get ? p->dwUserOutBufSize : p->dwoutBufSize,
                row->zxrSize);
        return Refuse();
    }
    // The caller's record must hold the whole record before it is read.
    if (!get && p->dwoutBufSize < row->zxrSize) {
        SDK_LOG(1, "nInBufferSize[%u]< sdk struct size[%u]", p->dwoutBufSize, row->zxrSize);
        return Refuse();
    }
    // Batch rows answer the batch entry points only (which always pass an ID
    // count), single-record rows the others.
    if ((row->form != RowForm::Single) != (p->dwIDCount != 0))
        return Refuse();
    if (row->form == RowForm::Batch)
        return LookupBatchRow(*row, p);
    if (row->form == RowForm::BatchFixed) {
        if (p->dwIDCount == 0xFFFFFFFFu)
            return Refuse();
        p->struSendProBuf.dwBufSize = row->sendSize;
        p->struRecvProBuf.dwBufSize = row->recvSize;
        p->dwStatusListSize = row->statusSize;
    }
    p->dwConvertCode = row->code;
    if (get)
        p->dwoutBufSize = row->zxrSize;
    if (row->fallback != nullptr && GateCloses(row->gate, *p)) {
        // The caller's buffer must hold the newer record, as on the direct path.
        if (get && p->dwUserOutBufSize < row->zxrSize) {
            SDK_LOG(1, "dwOutBufferSize[%u]< sdk outbuffersize[%u]", p->dwUserOutBufSize, row->zxrSize);
            return Refuse();
        }
        return row->fallback(p);
    }
    p->dwCommToDVR = get ? row->devGet : row->devSet;
    p->dwTempBufSize = row->wireSize;
    p->bSendChannel = (get ? row->chanGet : row->chanSet) ? 1 : 0;
    return kLookupFound;
}

} // namespace zcfg
