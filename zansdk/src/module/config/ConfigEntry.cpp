// The entry points of configuration: the flow around the two chains, the
// buffers, the device exchange and the checks of sizes and lengths. Every
// buffer is allocated at its exact size, so a converter that strayed past
// its record would be caught by the address checker in the tests.
#include <cstring>
#include <optional>
#include <vector>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "CfgRows.h"
#include "ConvertBatchParam.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

// Upper bound on a batch call's item count. A count of 0 is taken as one item, and kAllItems is
// the only larger value that a get accepts.
constexpr uint32_t kMaxBatchCount = 256;
// Only CfgGetDeviceConfig accepts this, to ask for every item: the condition may then be absent,
// and the real count comes from the first word of the device's answer. CfgSetDeviceConfig rejects
// it because it exceeds kMaxBatchCount.
constexpr uint32_t kAllItems = 0xFFFFFFFFu;
constexpr uint32_t kCmdGetRtsp = 0x20C02;
// The RTSP commands skip the lookup and dispatch chains and go straight to the device with one
// fixed record.
constexpr uint32_t kCmdSetRtsp = 0x20C03;
// Size of the RTSP record in both its wire form and its SDK form. Each form also carries this size
// as its first word: big-endian on the wire, host order for the caller.
constexpr uint32_t kRtspRecordSize = 60;

// Depth of configuration entry calls on this thread; thread_local keeps calls on other threads out
// of the count.
thread_local int t_nesting = 0;

// Counts the configuration calls on this thread's stack.
class Nesting {
public:
    // The constructor and destructor pair up, so the depth drops again on every return from the
    // guarded lambda and during stack unwinding.
    Nesting() { ++t_nesting; }
    ~Nesting() { --t_nesting; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    // The counter already includes this call, so with kMaxCfgNesting at N, up to N + 1 entry calls
    // may be active at once. For N = 2, the fourth nested call sees 4 > 3 and fails.
    bool TooDeep() const { return t_nesting > kMaxCfgNesting + 1; }
};

// The entry points answer 0 on failure.
int EntryFail(uint32_t error)
{
    // The entries use 17 for rejected arguments, an unclaimed command or a buffer too small for
    // the lookup's sizes, and 6 for a device answer of the wrong size.
    GetGlobalCtrl()->SetLastError(error);
    return 0;
}

// Clears the last error so that a success does not report a code left behind by an earlier call.
int Succeed()
{
    GetGlobalCtrl()->SetLastError(0);
    return 1;
}

// Copies the login's version and first flag in before any lookup runs, because lookups read them
// and every code dispatcher passes dwDevVersion on to its converter.
void FillLogin(CfgDevice& device, int user, CFG_PARAM* p)
{
    p->pDevice = &device;
    p->dwUserIndex = user;
    p->dwDevVersion = device.DeviceVersion(user);
    p->dwUserFlag0 = device.Flag0(user);
}

// The request of a single-record call: the channel word when the lookup
// asks for it, then `record` (may be empty).
std::vector<uint8_t> SingleBody(const CFG_PARAM& p, const uint8_t* record, uint32_t length)
{
    // For channel 3 and a 40-byte record, the body is 44 bytes: 00 00 00 03, then the record. With
    // a null record and length 0, the insert adds nothing.
    std::vector<uint8_t> body(p.bSendChannel != 0 ? 4 : 0);
    if (p.bSendChannel != 0)
        PutBe32(body.data(), uint32_t(p.dwChannel));
    body.insert(body.end(), record, record + length);
    return body;
}

// The command table's lookup as an entry's result; none when the command
// goes on to the device. A call the table serves itself reports the record
// size in `returned` when one is given.
std::optional<int> LookupResult(CFG_PARAM* p, uint32_t* returned = nullptr)
{
    // kLookupFailed returns 0 without touching the last error here, and kLookupNotMine means no
    // lookup in the chain owns the command. Any other answer returns no value, so the entry goes
    // on to convert and send.
    switch (FindCfgCommand(p)) {
    case kLookupFailed:
        return 0;
    case kLookupNotMine:
        return EntryFail(17);
    case kLookupServed:
        if (returned != nullptr)
            *returned = p->dwoutBufSize;
        return Succeed();
    default:
        return std::nullopt;
    }
}

} // namespace

int CfgGetDVRConfig(CfgDevice& device, int user, uint32_t command, int channel, void* out, uint32_t outSize,
                    uint32_t* returned)
{
    return CfgGuard([&]() -> int {
        // Declared first, so the depth covers every later step, including any entry call made
        // while it lives.
        Nesting nesting;
        if (nesting.TooDeep())
            return EntryFail(17);
        if (device.CheckUser(user) != 0)
            return 0;
        if (out == nullptr || outSize == 0 || returned == nullptr)
            return EntryFail(17);
        // Value-initialised, so every pointer and size that the lookup does not set stays null or
        // zero.
        CFG_PARAM p{};
        FillLogin(device, user, &p);
        p.dwSdkCommand = command;
        p.dwDirection = kDirectionGet;
        p.pUserOutBuf = static_cast<uint8_t*>(out);
        p.dwUserOutBufSize = outSize;
        p.dwChannel = channel;
        p.dwUserFlag1 = device.Flag1(user);
        p.wDevType = device.DeviceType(user);
        // returned is passed so that a command the table serves itself still reports its record
        // size.
        if (const std::optional<int> result = LookupResult(&p, returned))
            return *result;
        // dwoutBufSize is the SDK record size from the lookup. For outSize 100 and a 120-byte
        // record, the call fails before anything is sent.
        if (outSize < p.dwoutBufSize) {
            SDK_LOG(1, "dwOutBufferSize[%u]< sdk outbuffersize[%u]", outSize, p.dwoutBufSize);
            return EntryFail(17);
        }
        // The converter writes into record rather than into out, so the caller's buffer changes
        // only after conversion has succeeded.
        std::vector<uint8_t> wire(p.dwTempBufSize);
        std::vector<uint8_t> record(p.dwoutBufSize);
        const std::vector<uint8_t> body = SingleBody(p, nullptr, 0);
        uint32_t received = 0;
        if (device.Send(user, p.dwCommToDVR, body.data(), uint32_t(body.size()), wire.data(), p.dwTempBufSize,
                        &received) != 0) {
            SDK_LOG(1, "dwCommToDVR[%#x] SimpleCommandToDvr", p.dwCommToDVR);
            return 0;
        }
        // The answer must match the wire size exactly. A shorter or longer one is never converted
        // and fails with 6.
        if (received != p.dwTempBufSize) {
            SDK_LOG(1, "dwCommToDVR[%#x] dwDVRReturn[%u] != dwTempBufSize[%u]", p.dwCommToDVR, received,
                    p.dwTempBufSize);
            return EntryFail(6);
        }
        p.dwDVRReturn = received;
        p.pTempBuf = wire.data();
        p.pSdkBuf = record.data();
        if (!ConvertCfgParam(&p)) {
            SDK_LOG(1, "dwCommToDVR[%#x] convert", p.dwCommToDVR);
            return 0;
        }
        // Only dwoutBufSize bytes are copied; any bytes of out past the record keep their
        // contents.
        std::memcpy(out, record.data(), p.dwoutBufSize);
        *returned = p.dwoutBufSize;
        return Succeed();
    });
}

int CfgSetDVRConfig(CfgDevice& device, int user, uint32_t command, int channel, void* in, uint32_t inSize)
{
    return CfgGuard([&]() -> int {
        Nesting nesting;
        if (nesting.TooDeep())
            return EntryFail(17);
        if (device.CheckUser(user) != 0)
            return 0;
        if (in == nullptr || inSize == 0)
            return EntryFail(17);
        CFG_PARAM p{};
        FillLogin(device, user, &p);
        p.dwSdkCommand = command;
        p.dwDirection = kDirectionSet;
        // For a set, the caller's record is the SDK side, and inSize goes in dwoutBufSize where a
        // lookup can read it.
        p.pSdkBuf = static_cast<uint8_t*>(in);
        p.dwoutBufSize = inSize;
        p.dwChannel = channel;
        p.dwUserFlag1 = device.Flag1(user);
        p.wDevType = device.DeviceType(user);
        if (const std::optional<int> result = LookupResult(&p))
            return *result;
        std::vector<uint8_t> wire(p.dwTempBufSize);
        p.pTempBuf = wire.data();
        // In set direction, the converter reads pSdkBuf and writes the wire form into pTempBuf.
        if (!ConvertCfgParam(&p))
            return 0;
        // With a channel word and dwTempBufSize 40, the body is 44 bytes.
        const std::vector<uint8_t> body = SingleBody(p, wire.data(), p.dwTempBufSize);
        SDK_LOG(2, "set dwCommToDVR[%#x] dwDVRReturn[%u]  dwoutBufSize[%u]", p.dwCommToDVR, p.dwDVRReturn,
                p.dwoutBufSize);
        // A set expects no answer, so there is no receive buffer and no received count.
        if (device.Send(user, p.dwCommToDVR, body.data(), uint32_t(body.size()), nullptr, 0, nullptr) != 0)
            return 0;
        return Succeed();
    });
}

int CfgGetDeviceConfig(CfgDevice& device, int user, uint32_t command, uint32_t count, const void* cond,
                       uint32_t condSize, void* statusList, void* out, uint32_t outSize)
{
    return CfgGuard([&]() -> int {
        Nesting nesting;
        if (nesting.TooDeep())
            return EntryFail(17);
        if (device.CheckUser(user) != 0)
            return 0;
        // In all mode the condition may be null and the count is not bounded here.
        const bool all = count == kAllItems;
        if ((!all && count > kMaxBatchCount) || (!all && (cond == nullptr || condSize == 0)) || out == nullptr ||
            outSize == 0)
            return EntryFail(17);
        CFG_PARAM p{};
        FillLogin(device, user, &p);
        p.dwSdkCommand = command;
        p.dwDirection = kDirectionGet;
        // In all mode the lookup and the condition conversion see 0xFFFFFFFF until the device's
        // count replaces it after the answer.
        p.dwIDCount = count == 0 ? 1 : count;
        p.pCondBuf = static_cast<const uint8_t*>(cond);
        p.dwCondBufSize = condSize;
        // The send size starts at the condition size. send is allocated from the value left after
        // the lookup, which may change it.
        p.struSendProBuf.dwBufSize = condSize;
        // May be null. Status words are converted only when it is set and the lookup gave a status
        // size.
        p.pStatusList = static_cast<int32_t*>(statusList);
        p.pUserOutBuf = static_cast<uint8_t*>(out);
        p.dwUserOutBufSize = outSize;
        p.dwUserFlag2 = device.Flag2(user);
        if (const std::optional<int> result = LookupResult(&p))
            return *result;
        if (outSize < p.dwoutBufSize) {
            SDK_LOG(1, "dwOutBufferSize[%u]< sdk outbuffersize[%u]", outSize, p.dwoutBufSize);
            return EntryFail(17);
        }
        // The answer holds the items followed by the status words, which are read from answer plus
        // dwTempBufSize. For 400 bytes of items and 16 bytes of status, the receive size must be
        // at least 416.
        if (p.struRecvProBuf.dwBufSize < p.dwTempBufSize + p.dwStatusListSize)
            return EntryFail(17);
        std::vector<uint8_t> wire(p.dwTempBufSize);
        std::vector<uint8_t> record(p.dwoutBufSize);
        std::vector<uint8_t> send(p.struSendProBuf.dwBufSize);
        std::vector<uint8_t> answer(p.struRecvProBuf.dwBufSize);
        p.struSendProBuf.pBuf = send.data();
        p.struRecvProBuf.pBuf = answer.data();
        // Writes the condition in network form into the send buffer; any non-zero result fails
        // with 17.
        if (ConvertCfgCondHostToNet(&p) != 0) {
            SDK_LOG(1, "ConvertCfgCondHostToNet Failed");
            return EntryFail(17);
        }
        uint32_t received = 0;
        if (device.Send(user, p.dwCommToDVR, send.data(), uint32_t(send.size()), answer.data(),
                        uint32_t(answer.size()), &received) != 0) {
            SDK_LOG(1, "dwCommToDVR[%#x] SimpleCommandToDvr", p.dwCommToDVR);
            return 0;
        }
        if (all) {
            // The device says how many items came: no more than the list
            // holds, and every one of them inside the answer.
            const uint32_t item = (p.dwTempBufSize - 4) / kMaxBatchItems;
            const uint32_t n = received >= 4 ? GetBe32(answer.data()) : 0;
            // The product is widened to 64 bits so that a large count cannot wrap. With 64-byte
            // items and n = 3, the answer must be at least 196 bytes.
            if (received < 4 || received > answer.size() || n > kMaxBatchItems || 4 + uint64_t(n) * item > received) {
                SDK_LOG(1, "dwCommToDVR[%#x] dwDVRReturn[%u] count[%u]", p.dwCommToDVR, received, n);
                return EntryFail(6);
            }
            // The converter then handles only the items the device reported.
            p.dwIDCount = n;
        } else if (received != answer.size()) {
            SDK_LOG(1, "dwCommToDVR[%#x] dwDVRReturn[%u] != dwTempBufSize[%u]", p.dwCommToDVR, received,
                    uint32_t(answer.size()));
            return EntryFail(6);
        }
        p.dwDVRReturn = received;
        // Only the item part goes into wire; the status words stay in answer. In all mode, bytes
        // past the received ones are zero, because a vector starts value-initialised.
        std::memcpy(wire.data(), answer.data(), wire.size());
        p.pTempBuf = wire.data();
        p.pSdkBuf = record.data();
        if (!ConvertCfgParam(&p)) {
            SDK_LOG(1, "dwCommToDVR[%#x] convert", p.dwCommToDVR);
            return 0;
        }
        std::memcpy(out, record.data(), record.size());
        SDK_LOG(2, "dwCommToDVR[%#x] dwDVRReturn[%u]  dwoutBufSize[%u]", p.dwCommToDVR, received, p.dwoutBufSize);
        // With status words, the call returns 1 directly instead of through Succeed, so the last
        // error stays as the conversion left it.
        if (p.pStatusList != nullptr && p.dwStatusListSize != 0) {
            ConvertStatusList(p.dwIDCount, answer.data() + p.dwTempBufSize, p.pStatusList);
            return 1;
        }
        return Succeed();
    });
}

int CfgSetDeviceConfig(CfgDevice& device, int user, uint32_t command, uint32_t count, const void* cond,
                       uint32_t condSize, void* statusList, void* in, uint32_t inSize)
{
    return CfgGuard([&]() -> int {
        Nesting nesting;
        if (nesting.TooDeep())
            return EntryFail(17);
        if (device.CheckUser(user) != 0)
            return 0;
        // Unlike the get, a set always needs a condition and has no all mode: kAllItems exceeds
        // kMaxBatchCount and is rejected.
        if (count > kMaxBatchCount || cond == nullptr || condSize == 0 || in == nullptr || inSize == 0)
            return EntryFail(17);
        CFG_PARAM p{};
        FillLogin(device, user, &p);
        p.dwSdkCommand = command;
        p.dwDirection = kDirectionSet;
        p.dwIDCount = count == 0 ? 1 : count;
        p.pCondBuf = static_cast<const uint8_t*>(cond);
        p.dwCondBufSize = condSize;
        p.struSendProBuf.dwBufSize = condSize;
        p.pStatusList = static_cast<int32_t*>(statusList);
        p.pSdkBuf = static_cast<uint8_t*>(in);
        p.dwoutBufSize = inSize;
        p.dwUserFlag2 = device.Flag2(user);
        if (const std::optional<int> result = LookupResult(&p))
            return *result;
        // The items are copied onto the tail of send, so send must hold at least the wire size.
        // With send 100 and wire 80, the items start at offset 20.
        if (p.struSendProBuf.dwBufSize < p.dwTempBufSize)
            return EntryFail(17);
        std::vector<uint8_t> wire(p.dwTempBufSize);
        std::vector<uint8_t> send(p.struSendProBuf.dwBufSize);
        // The device's status words; some sets are answered with none.
        std::vector<uint8_t> status(p.struRecvProBuf.dwBufSize);
        p.struSendProBuf.pBuf = send.data();
        p.pTempBuf = wire.data();
        // The condition conversion runs first and the copy of the items comes last, so the items
        // overwrite whatever the condition left in the last wire.size() bytes of send.
        if (ConvertCfgCondHostToNet(&p) != 0) {
            SDK_LOG(1, "ConvertCfgCondHostToNet Failed");
            return EntryFail(17);
        }
        if (!ConvertCfgParam(&p))
            return 0;
        // The items follow the condition part.
        std::memcpy(send.data() + send.size() - wire.size(), wire.data(), wire.size());
        SDK_LOG(2, "set dwCommToDVR[%#x] dwDVRReturn[%u]  dwoutBufSize[%u]", p.dwCommToDVR, p.dwDVRReturn,
                p.dwoutBufSize);
        uint32_t received = 0;
        if (device.Send(user, p.dwCommToDVR, send.data(), uint32_t(send.size()), status.empty() ? nullptr : status.data(),
                        uint32_t(status.size()), &received) != 0)
            return 0;
        // With no status words expected, a successful send is the whole result.
        if (status.empty())
            return Succeed();
        if (received != status.size()) {
            SDK_LOG(1, "dwCommToDVR[%#x] dwDVRReturn[%u] != dwTempBufSize[%u]", p.dwCommToDVR, received,
                    uint32_t(status.size()));
            return EntryFail(6);
        }
        // Without a status list, the status words are dropped and the call reports success through
        // Succeed.
        if (p.pStatusList != nullptr) {
            ConvertStatusList(p.dwIDCount, status.data(), p.pStatusList);
            return 1;
        }
        return Succeed();
    });
}

int CfgGetRtspConfig(CfgDevice& device, int user, void* out, uint32_t outSize)
{
    return CfgGuard([&]() -> int {
        // The RTSP entries take no Nesting guard and skip both chains.
        if (device.CheckUser(user) != 0)
            return 0;
        if (out == nullptr || outSize < kRtspRecordSize)
            return EntryFail(17);
        uint8_t answer[kRtspRecordSize] = {};
        uint32_t received = 0;
        if (device.Send(user, kCmdGetRtsp, nullptr, 0, answer, sizeof answer, &received) != 0)
            return 0;
        // The answer must be exactly kRtspRecordSize bytes and begin with that size as a
        // big-endian word.
        if (received != kRtspRecordSize || GetBe32(answer) != kRtspRecordSize)
            return EntryFail(6);
        auto* record = static_cast<uint8_t*>(out);
        // Only the first 60 bytes of out are cleared. The record then gets its size word in host
        // order and the 16-bit field at offset 4 taken from the answer's big-endian form, and
        // everything else stays zero.
        std::memset(record, 0, kRtspRecordSize);
        PutHost32(record, kRtspRecordSize);
        PutHost16(record + 4, GetBe16(answer + 4));
        return Succeed();
    });
}

int CfgSetRtspConfig(CfgDevice& device, int user, const void* in, uint32_t inSize)
{
    return CfgGuard([&]() -> int {
        if (device.CheckUser(user) != 0)
            return 0;
        const auto* record = static_cast<const uint8_t*>(in);
        // The caller's record must start with its own size, 60, in host order.
        if (record == nullptr || inSize < kRtspRecordSize || GetHost32(record) != kRtspRecordSize)
            return EntryFail(17);
        uint8_t body[kRtspRecordSize] = {};
        // Only the size word and the 16-bit field at offset 4 are sent; the rest of the body is
        // zero.
        PutBe32(body, kRtspRecordSize);
        PutBe16(body + 4, GetHost16(record + 4));
        if (device.Send(user, kCmdSetRtsp, body, sizeof body, nullptr, 0, nullptr) != 0)
            return 0;
        return Succeed();
    });
}

} // namespace zcfg
