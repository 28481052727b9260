// The device-ability export: one ability query to the logged-in device, the
// answer handed back as the device sent it, and, when the local ability
// merge is switched on, the ability library's section built from it.
#include <cstring>
#include <memory>
#include <vector>

#include "../../module/config/CfgBytes.h"
#include "../../module/config/CfgParam.h"
#include "../../module/config/ConvertAbilityList.h"
#include "../../module/config/ConvertAbilityParam.h"
#include "../../module/config/ConvertCompParam.h"
#include "../../module/config/ConvertVcaParam.h"
#include "../../module/login/LoginCfgDevice.h"
#include "AbilityDeviceStep.h"
#include "ExportFrame.h"
#include "ByteOrder.h"

namespace {

constexpr uint32_t kCmdAbilityQuery = 0x11000;
// The ability lists have device commands of their own.
constexpr uint32_t kCmdAbilityList = 0x1110D0;
constexpr uint32_t kCmdAbilityListCond = 0x111164;
constexpr uint32_t kCmdAbilityListResolution = 0x1110D1;
// Type 1025 sends a 140-byte condition: its head, then the caller's
// 116-byte compression record from byte 24 on in the device's form.
constexpr uint32_t kListCondSize = 140;
constexpr uint32_t kListCondRecordAt = 24;
constexpr uint32_t kErrorChannelNotSupported = 91;

uint32_t ThreadLastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

// Decoder and video-platform abilities: the type the device is asked, the
// caller's record it becomes, and its conversion from the answer. 0, or -1
// with the thread's last error set.
struct BinaryAbility {
    uint32_t ask = 0;
    uint32_t record = 0;
    int (*convert)(const uint8_t* answer, uint8_t* out) = nullptr;
};

int Convert608FromOld(const uint8_t* answer, uint8_t* out)
{
    uint8_t scratch[zcfg::kAbility512Zxr] = {};
    zcfg::ConvertAbility512(answer, scratch, 1);
    if (zcfg::ConvertAbility608Old(scratch, out) != 0) {
        // A resolution the old form cannot name: the record is not whole.
        GetGlobalCtrl()->SetLastError(ZAN_ERR_VERSIONNOMATCH);
        return -1;
    }
    return 0;
}

int Convert625(const uint8_t* answer, uint8_t* out)
{
    // The answer is only read in this direction.
    zcfg::ConvertAbility625(const_cast<uint8_t*>(answer), out, 1);
    return 0;
}

int Convert768(const uint8_t* answer, uint8_t* out)
{
    zcfg::ConvertAbility768(answer, out, 1);
    return 0;
}

int Convert769(const uint8_t* answer, uint8_t* out) { return zcfg::ConvertAbility769(answer, out, 1); }
int Convert1280(const uint8_t* answer, uint8_t* out) { return zcfg::ConvertAbility1280(answer, out, 1); }

// False for a type without binary conversion (or, for 624, a device whose
// answer has no known form).
bool ChooseBinary(uint32_t type, uint32_t version, BinaryAbility* b)
{
    const bool v560 = version >= zcfg::kVersionAbility560, v608 = version >= zcfg::kVersionAbility608;
    switch (type) {
    case 512:
        *b = {512, zcfg::kAbility512Zxr, [](const uint8_t* a, uint8_t* o) { zcfg::ConvertAbility512(a, o, 1); return 0; }};
        return true;
    case 528:
        *b = {528, zcfg::kAbility528Size, [](const uint8_t* a, uint8_t* o) { zcfg::ConvertAbility528(o, a, 1); return 0; }};
        return true;
    case 529:
        *b = {529, zcfg::kAbility529Zxr, [](const uint8_t* a, uint8_t* o) { zcfg::ConvertAbility529(o, a, 1); return 0; }};
        return true;
    case 544:
        *b = {544, zcfg::kAbility544Zxr, [](const uint8_t* a, uint8_t* o) { zcfg::ConvertAbility544(a, o, 1); return 0; }};
        return true;
    case 560:
        if (v560)
            *b = {560, zcfg::kAbility560Zxr, [](const uint8_t* a, uint8_t* o) { zcfg::ConvertAbility560(o, a, 1); return 0; }};
        else
            *b = {528, zcfg::kAbility560Zxr,
                  [](const uint8_t* a, uint8_t* o) { zcfg::ConvertAbility560Old(o, a, 1); return 0; }};
        return true;
    case 576:
        *b = {576, zcfg::kAbility576Size, [](const uint8_t* a, uint8_t* o) { return zcfg::ConvertAbility576(o, a, 1); }};
        return true;
    case 608:
        if (v608)
            *b = {608, zcfg::kAbility608Size, [](const uint8_t* a, uint8_t* o) { return zcfg::ConvertAbility608(o, a); }};
        else
            *b = {512, zcfg::kAbility608Size, Convert608FromOld};
        return true;
    case 624:
        // Only the oldest devices' answer (type 544) has a known form.
        if (v560)
            return false;
        *b = {544, zcfg::kAbility624Zxr, [](const uint8_t* a, uint8_t* o) {
                  uint8_t scratch[zcfg::kAbility544Zxr] = {};
                  zcfg::ConvertAbility544(a, scratch, 1);
                  return zcfg::ConvertAbility624(o, scratch, 1);
              }};
        return true;
    case 625:
        *b = {625, zcfg::kAbility625Size, Convert625};
        return true;
    case 768:
        *b = {768, zcfg::kAbility768Size, Convert768};
        return true;
    case 769:
        *b = {769, zcfg::kAbility769Size, Convert769};
        return true;
    case 1280:
        *b = {1280, zcfg::kAbility1280Zxr, Convert1280};
        return true;
    case 1536:
        *b = {1536, zcfg::kAbility1536Size, zcfg::ConvertAbility1536};
        return true;
    case 1552:
        *b = {1552, zcfg::kAbility1552Size, zcfg::ConvertAbility1552};
        return true;
    default:
        return false;
    }
}

bool IsBinaryAbility(uint32_t type)
{
    switch (type) {
    case 512: case 528: case 529: case 544: case 560: case 576: case 608: case 624: case 625: case 768: case 769:
    case 1280: case 1536: case 1552:
        return true;
    default:
        return false;
    }
}

bool IsListAbility(uint32_t type) { return type >= 1024 && type <= 1026; }

// The ability lists (types 1024-1026) over their own device commands; the
// device's variable-length answer is walked into the caller's 160232-byte
// record. With `defaults`, a device that does not support 1024 or 1026
// (error 23 or 91) gets the default lists. 0, or -1 with the thread's last
// error set.
int AskList(zcfg::CfgDevice& device, int user, uint32_t type, const char* in, uint32_t inLen, char* out,
            uint32_t outSize, uint32_t* answerLen, bool defaults)
{
    *answerLen = 0;
    // The whole record must fit, and the input must hold what the request
    // takes of it: refused before anything is sent.
    const uint32_t needed = type == 1025 ? kListCondSize : 4;
    if (outSize < sizeof(ZXR_ABILITY_LIST) || in == nullptr || inLen < needed) {
        ExportSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    const auto* input = reinterpret_cast<const uint8_t*>(in);
    std::vector<uint8_t> body(needed, 0);
    uint32_t command = type == 1024 ? kCmdAbilityList : kCmdAbilityListResolution;
    if (type == 1025) {
        command = kCmdAbilityListCond;
        zcfg::PutBe32(body.data(), kListCondSize);
        zcfg::PutBe32(body.data() + 4, zcfg::GetHost32(input + 4));
        body[8] = input[8];
        std::vector<uint8_t> record(input + kListCondRecordAt, input + kListCondSize);
        if (zcfg::ConvertCfg4199(body.data() + kListCondRecordAt, record.data(), 0) != 0)
            return -1;
    } else {
        // The channel: the input's first word.
        zcfg::PutBe32(body.data(), zcfg::GetHost32(input));
    }
    std::vector<uint8_t> reply(outSize);
    auto list = std::make_unique<ZXR_ABILITY_LIST>();
    uint32_t received = 0;
    if (device.Send(user, command, body.data(), static_cast<uint32_t>(body.size()), reply.data(), outSize,
                    &received) != 0) {
        const uint32_t error = ThreadLastError();
        if (!defaults || type == 1025 || (error != ZAN_ERR_NOSUPPORT && error != kErrorChannelNotSupported))
            return -1;
        if (type == 1024)
            zcfg::FillDefaultAbility1024(list.get());
        else
            zcfg::FillDefaultAbility1026(list.get());
    } else if (zcfg::ConvertAbilityList(reply.data(), received, list.get()) != 0) {
        return -1;
    }
    // Built apart: the caller's buffer need not be aligned for the record.
    std::memcpy(out, list.get(), sizeof *list);
    *answerLen = sizeof *list;
    return 0;
}

// One ability query: the type word (big-endian) followed by the caller's
// input; the answer lands unchanged in `out`. 0, or -1 with the thread's last
// error set.
int AskDevice(zcfg::CfgDevice& device, int user, uint32_t type, const char* in, uint32_t inLen, char* out,
              uint32_t outSize, uint32_t* answerLen)
{
    *answerLen = 0;
    if (IsListAbility(type))
        return AskList(device, user, type, in, inLen, out, outSize, answerLen, true);
    if (IsBinaryAbility(type)) {
        BinaryAbility b;
        if (!ChooseBinary(type, device.DeviceVersion(user), &b)) {
            ExportSetError(ZAN_ERR_NOSUPPORT);
            return -1;
        }
        // The whole record must fit the caller's buffer; the answer is
        // received into one as large, which also holds what the converter
        // reads of it.
        if (outSize < b.record) {
            ExportSetError(ZAN_ERR_PARAMETER);
            return -1;
        }
        std::vector<uint8_t> body(4);
        byteorder::PutBe32(body.data(), b.ask);
        body.insert(body.end(), in, in + inLen);
        std::vector<uint8_t> reply(outSize);
        uint32_t received = 0;
        if (device.Send(user, kCmdAbilityQuery, body.data(), static_cast<uint32_t>(body.size()), reply.data(), outSize,
                        &received) != 0)
            return -1;
        if (b.convert(reply.data(), reinterpret_cast<uint8_t*>(out)) != 0)
            return -1;
        *answerLen = b.record;
        return 0;
    }
    const bool shortForm = type == 272 && inLen > 0 && static_cast<uint8_t>(in[0]) == zcfg::kAbility272ShortForm;
    // The caller's record must hold what the converter writes, and a type-272
    // query needs its whole condition: refused before anything is sent.
    const uint32_t record = type == 256 ? zcfg::kAbility256Zxr
                            : type == 272 ? (shortForm ? zcfg::kAbility272Sub7Zxr : zcfg::kAbility272Zxr)
                                          : 0;
    if (outSize < record || (type == 272 && inLen < zcfg::kAbility272CondSize)) {
        ExportSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    std::vector<uint8_t> body(4 + static_cast<size_t>(inLen));
    byteorder::PutBe32(body.data(), type);
    if (type == 272)
        // The condition; input bytes behind it are sent as zero.
        zcfg::ConvertAbility272Cond(body.data() + 4, reinterpret_cast<const uint8_t*>(in), 0);
    else if (inLen > 0)
        std::memcpy(body.data() + 4, in, inLen);
    // A buffer of its own: the caller's stays zero when the exchange fails.
    std::vector<char> reply(outSize);
    uint32_t received = 0;
    if (device.Send(user, kCmdAbilityQuery, body.data(), static_cast<uint32_t>(body.size()),
                    outSize > 0 ? reply.data() : nullptr, outSize, &received) != 0)
        return -1;
    if (record != 0) {
        // The reply buffer is at least as long as the record, and longer
        // than what the converter reads of the answer.
        auto* answer = reinterpret_cast<uint8_t*>(reply.data());
        auto* target = reinterpret_cast<uint8_t*>(out);
        if (type == 256)
            zcfg::ConvertAbility256(answer, target, 1);
        else if (shortForm)
            zcfg::ConvertAbility272Sub7(answer, target, 1);
        else
            zcfg::ConvertAbility272(answer, target, 1);
        *answerLen = record;
        return 0;
    }
    if (outSize > 0)
        std::memcpy(out, reply.data(), outSize);
    *answerLen = received < outSize ? received : outSize;
    return 0;
}

int GetDeviceAbility(zcfg::CfgDevice& device, int user, uint32_t type, const char* in, uint32_t inLen, char* out,
                     uint32_t outSize)
{
    if (device.CheckUser(user) != 0)
        return 0;
    // Lengths without their buffers would be read or written through null.
    if ((in == nullptr && inLen > 0) || (out == nullptr && outSize > 0)) {
        ExportSetError(ZAN_ERR_PARAMETER);
        return 0;
    }
    if (outSize > 0)
        std::memset(out, 0, outSize);

    uint32_t answerLen = 0;
    const bool answered = AskDevice(device, user, type, in, inLen, out, outSize, &answerLen) == 0;
    const uint32_t exchangeError = ThreadLastError();

    AbilityExchange exchange;
    exchange.getConfig = [&](uint32_t command, void* record, uint32_t size, uint32_t* error) {
        uint32_t returned = 0;
        if (zcfg::CfgGetDVRConfig(device, user, command, 0, record, size, &returned) != 1) {
            *error = ThreadLastError();
            return false;
        }
        return returned == size;
    };
    exchange.askXml = [&](uint32_t askType, const char* input, uint32_t inputLen, char* answer, uint32_t answerSize,
                          uint32_t* length, uint32_t* error) {
        if (AskDevice(device, user, askType, input, inputLen, answer, answerSize, length) != 0) {
            *error = ThreadLastError();
            return false;
        }
        return true;
    };
    exchange.fetchCompress = [&](int32_t channel, void* record, uint32_t* error) {
        // The list query takes the channel as its one input word. A device
        // without the lists has no records to merge: the default lists are
        // no answer of the device, so its refusal stands here.
        uint32_t length = 0;
        if (AskList(device, user, 1024, reinterpret_cast<const char*>(&channel), sizeof channel,
                    static_cast<char*>(record), sizeof(ZXR_COMPRESS_ABILITY), &length, false) != 0) {
            *error = ThreadLastError();
            return false;
        }
        return true;
    };
    // The records the ability library makes the decoder (609) and video
    // platform (17) answers from, out of the device's binary answers.
    const uint32_t version = device.DeviceVersion(user);
    auto askRaw = [&](uint32_t askType, std::vector<uint8_t>& answer, uint32_t* length, uint32_t* error) {
        uint8_t body[4];
        byteorder::PutBe32(body, askType);
        if (device.Send(user, kCmdAbilityQuery, body, sizeof body, answer.data(),
                        static_cast<uint32_t>(answer.size()), length) != 0) {
            *error = ThreadLastError();
            return false;
        }
        return true;
    };
    exchange.buildDecoder = [&](void* record, uint32_t* error) {
        auto* target = static_cast<uint8_t*>(record);
        if (exchangeError == ZAN_ERR_NOSUPPORT) {
            // Asked again in the binary form of the device's generation.
            std::vector<uint8_t> answer(zcfg::kAbility608Size);
            uint32_t length = 0;
            const bool newer = version >= zcfg::kVersionAbility608;
            if (!askRaw(newer ? 608 : 512, answer, &length, error))
                return false;
            // A record the answer does not make is no failure of the request.
            return (newer ? zcfg::ConvertAbility608(target, answer.data())
                          : Convert608FromOld(answer.data(), target)) == 0;
        }
        // A binary answer to 609 itself: its size word names the form, and
        // the answer is that record behind a 16-byte head.
        if (!answered || out == nullptr || answerLen < 4)
            return false;
        const auto* answer = reinterpret_cast<const uint8_t*>(out);
        const uint32_t size = byteorder::GetBe32(answer);
        if (answerLen != size + 16)
            return false;
        if (size == zcfg::kAbility608Size)
            return zcfg::ConvertAbility608(target, answer) == 0;
        if (size == zcfg::kAbility512Wire)
            return Convert608FromOld(answer, target) == 0;
        return false;
    };
    exchange.buildVideoPlatform = [&](void* record, uint32_t* error) {
        if (exchangeError != ZAN_ERR_NOSUPPORT)
            return false;
        const bool newer = version >= zcfg::kVersionAbility560;
        std::vector<uint8_t> answer(zcfg::kAbility560Zxr);
        uint32_t length = 0;
        if (!askRaw(newer ? 560 : 528, answer, &length, error))
            return false;
        if (newer)
            zcfg::ConvertAbility560(static_cast<uint8_t*>(record), answer.data(), 1);
        else
            zcfg::ConvertAbility560Old(static_cast<uint8_t*>(record), answer.data(), 1);
        return true;
    };

    const int step =
        RunAbilityDeviceStep(type, in, inLen, out, outSize, answered, answerLen, exchangeError, exchange);
    if (step == kAbilityStepNotRun) {
        // The last error stays as the exchange left it.
        ExportSetError(exchangeError);
        return answered ? 1 : 0;
    }
    if (step == 0) {
        ExportSetError(exchangeError);
        return 1;
    }
    ExportSetError(static_cast<uint32_t>(step));
    return 0;
}

} // namespace

ZAN_BOOL ZAN_GetDeviceAbility(int32_t lUserID, uint32_t dwAbilityType, char* pInBuf, uint32_t dwInLength,
                              char* pOutBuf, uint32_t dwOutLength)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        return zcfg::CfgGuard([&] {
            return GetDeviceAbility(GetLoginCfgDevice(), lUserID, dwAbilityType, pInBuf, dwInLength, pOutBuf,
                                    dwOutLength);
        });
    });
}
