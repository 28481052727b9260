// Device control, PTZ and picture exports: each builds a small big-endian
// request body, sends it with one command for a logged-in user and, where
// the device answers with data, converts the reply into the caller's record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

#include "../../module/config/ConvertWorkState.h"
#include "../../module/login/CommandWithUser.h"
#include "../../module/login/UserCtrl.h"
#include "../../module/preview/NetPreview.h"
#include "ExportFrame.h"
#include "link/ProtocolWire.h"
#include "lux.h"
#include "log/Log.h"
#include "ByteOrder.h"

namespace {

// Devices above this version word speak the newer forms of the cruise,
// alarm-output and work-state commands.
constexpr uint32_t kNewDeviceVersion = 0x0300209B;

// Command words for SendCommandWithUser; the Old/New pairs and the two work-state commands are
// chosen per device by comparing its version word with kNewDeviceVersion.
constexpr uint32_t kCmdGetVideoEffect = 0x30007;
constexpr uint32_t kCmdSetVideoEffect = 0x30008;
constexpr uint32_t kCmdCaptureJpeg = 0x30009;
constexpr uint32_t kCmdPtzControl = 0x30200;
constexpr uint32_t kCmdGetPtzCtrl = 0x30201;
constexpr uint32_t kCmdPtzControlWithSpeed = 0x30203;
constexpr uint32_t kCmdGetPtzCruise = 0x30210;
constexpr uint32_t kCmdPtzSelZoomIn = 0x30290;
constexpr uint32_t kCmdSetAlarmOut = 0x30401;
constexpr uint32_t kCmdGetAlarmOutOld = 0x30402;
constexpr uint32_t kCmdTransPtz = 0x30601;
constexpr uint32_t kCmdRestoreConfig = 0x30700;
constexpr uint32_t kCmdSaveConfig = 0x30800;
constexpr uint32_t kCmdReboot = 0x30900;
constexpr uint32_t kCmdShutdown = 0x30A00;
constexpr uint32_t kCmdStartRecord = 0x30D00;
constexpr uint32_t kCmdStopRecord = 0x30D01;
constexpr uint32_t kCmdWorkStateOld = 0x40000;
constexpr uint32_t kCmdMakeKeyFrame = 0x90100;
constexpr uint32_t kCmdMakeKeyFrameSub = 0x90101;
constexpr uint32_t kCmdGetAlarmOutNew = 0x111010;
constexpr uint32_t kCmdWorkStateNew = 0x111070;
constexpr uint32_t kCmdGetPtzProtocol = 0x111080;
constexpr uint32_t kCmdFocusOnePush = 0x113003;
constexpr uint32_t kCmdResetLens = 0x113004;

// The value written to the caller's dwSize, on both the device path and the default path.
constexpr uint32_t kPtzProtocolListSize = 4016;
// A full reply: a 4-byte length word that must itself equal 4008, 200 entries of 20 bytes, then a
// 4-byte count, so 4 + 4000 + 4 = 4008.
constexpr uint32_t kPtzProtocolReplySize = 4008;
// Each entry is a 4-byte big-endian type followed by a 16-byte name.
constexpr uint32_t kPtzProtocolEntries = 200;
constexpr uint32_t kPtzNameSize = 16;


// Protocols every device understands, offered when it cannot list its own.
constexpr const char* kDefaultPtzProtocols[] = {
    "YOULI", "LILIN_1016", "LILIN_820", "PELCO_P", "DM_DynaColor", "HD600", "JC4116", "PELCO_DWX", "PELCO_D",
    "VCOM_VC_2000", "BROOKLINEER", "SAE_YAAN", "SAMSUNG", "Kalatel_312", "CELOTEX", "TLPELCO_P", "TL_HHX2000",
    "BBV", "RM110", "KC3360S", "ACES", "ALSON", "INV3609HD", "HOWELL", "TC_PELCO_P", "TC_PELCO_D", "AUTO_M",
    "AUTO_H", "ANTEN", "CHANGLIN", "DELTADOME", "XYM_12", "ADR8060", "EVI_D30", "Demo_Speed", "DM_PELCO_D",
    "ST_832", "LC_D2104", "HUNTER", "A01", "TECHWIN", "WEIHAN", "LG", "D_MAX", "PANASONIC", "KTD_348",
    "INFINOVA", "PIH_7625", "LCU", "DENNARD_DOME", "PHLIPS", "SAMPLE", "PLD", "PARCO", "HY", "NAIJIE",
    "CAT_KING", "YH_06", "SP9096X", "M_PANEL", "M_MV2050", "SAE_QUICK", "PEARMAIN", "NKO8G", "PZ_CC440",
    "TX_CONTROL_232", "VCL_SPEED_DOME", "ST_2C160", "TDWY", "TWHC", "USNT", "KLT_NVD2200PS", "VIDO_B01",
    "LG_MULTIX", "ENKEL", "YT_PELCOD", "BRELVANE", "PE60", "LiAo", "NK16", "DaLi", "HN_4304", "VIDEOTEC",
    "HNDCB", "Lion_2007", "LG_LVC_C372", "Gold_Video", "NVD1600PS", "TC615P", "NANWANG", "NANWANG_1602",
    "SieMens", "WVCS850", "PHLIPS_2", "PHLIPS_3", "AD", "TYCO_AD", "VICON", "TKC676", "YAAN_NEW",
    "DL_NVS_1Z", "I3_Z1200", "I3_Z2200",
};
// Pins the default list at 103 names; the fallback writes them as types 0 to 102 and reports 103
// in dwPtzNum, inside the 200 entries a device reply fills.
static_assert(sizeof(kDefaultPtzProtocols) / sizeof(kDefaultPtzProtocols[0]) == 103);

using byteorder::GetBe32;
using byteorder::PutBe32;

// A body of big-endian 32-bit words.
template <size_t N>
struct Words {
    // For Words<2>({5, 7}) this holds 00 00 00 05 00 00 00 07; the whole array is the body, so its
    // size is always 4 × N.
    uint8_t bytes[N * 4];
    explicit Words(const uint32_t (&values)[N])
    {
        for (size_t i = 0; i < N; ++i)
            PutBe32(bytes + i * 4, values[i]);
    }
};

// Sends a command whose reply carries nothing the caller wants.
ZAN_BOOL SendSimple(int user, uint32_t command, const void* body, uint32_t length)
{
    // On a failed send no error is set here: the last error stays as SendCommandWithUser left it,
    // and FALSE returns.
    if (SendCommandWithUser(user, command, body, length) != 0)
        return kExportFalse;
    return ExportSuccess(ZAN_BOOL(1));
}

// N is deduced from the braced list, so SendWords(u, c, {ch, x}) builds and sends an 8-byte body.
template <size_t N>
ZAN_BOOL SendWords(int user, uint32_t command, const uint32_t (&values)[N])
{
    Words<N> body(values);
    return SendSimple(user, command, body.bytes, sizeof body.bytes);
}

// 0 for a logged-in user; else the user control's error (17 or 47).
int CheckUser(int user)
{
    return GetUserCtrl()->CheckUserIndex(user);
}

bool IsNewDevice(int user)
{
    // Strictly greater: a device reporting exactly 0x0300209B takes the old forms. The version
    // comes from the user's record, so both callers here check the user first.
    return GetUserCtrl()->GetDeviceVersion(user) > kNewDeviceVersion;
}

// Writes all of `data` to a new or truncated file; the error code on failure
// (34 cannot create, 77 cannot write, with the half-written file removed).
uint32_t WriteWholeFile(const char* path, const uint8_t* data, size_t size)
{
    // O_TRUNC replaces an existing file's contents; O_CLOEXEC keeps the descriptor out of a
    // program started by exec; 0644 is reduced by the process umask.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return ZAN_ERR_CREATEFILE;
    size_t done = 0;
    bool ok = true;
    // write may take fewer bytes than asked, so the loop resumes at done: 10000 bytes taken as
    // 4096 then 5904 end with done = 10000. A signal interruption retries; a zero return counts as
    // failure rather than looping forever.
    while (done < size) {
        const ssize_t k = ::write(fd, data + done, size - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            ok = false;
            break;
        }
        done += size_t(k);
    }
    // A failed close also fails the whole write, since some write errors are only reported there.
    if (::close(fd) != 0)
        ok = false;
    // The partly written file is removed so the caller never finds a truncated picture under its
    // name.
    if (!ok) {
        ::unlink(path);
        return ZAN_ERR_WRITEFILE;
    }
    return ZAN_ERR_NOERROR;
}

// Devices older than this answer the old work-state command with the
// 700-byte form.
constexpr uint32_t kWorkState796Version = 0x010214CF;

// The user and channel of a live view; false with the preview module's error.
bool LiveViewTarget(int32_t handle, int* user, int* channel)
{
    // True only when the preview engine answers 0; user and channel are meaningful only then.
    return GetNetPreviewEngine()->GetUserIdAndChannel(handle, user, channel) == 0;
}

} // namespace

ZAN_BOOL ZAN_SetVideoEffect(int32_t lUserID, int32_t lChannel, uint32_t dwBrightValue, uint32_t dwContrastValue,
                            uint32_t dwSaturationValue, uint32_t dwHueValue)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Body for channel 3: 00 00 00 03, then one byte each for brightness, contrast, saturation
        // and hue, as VideoEffectByteOf maps the caller's values.
        uint8_t body[8];
        PutBe32(body, uint32_t(lChannel));
        body[4] = VideoEffectByteOf(dwBrightValue);
        body[5] = VideoEffectByteOf(dwContrastValue);
        body[6] = VideoEffectByteOf(dwSaturationValue);
        body[7] = VideoEffectByteOf(dwHueValue);
        return SendSimple(lUserID, kCmdSetVideoEffect, body, sizeof body);
    });
}

ZAN_BOOL ZAN_GetVideoEffect(int32_t lUserID, int32_t lChannel, uint32_t* pBrightValue, uint32_t* pContrastValue,
                            uint32_t* pSaturationValue, uint32_t* pHueValue)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // The request is the channel alone, one big-endian word.
        Words<1> body({uint32_t(lChannel)});
        // Zeroed so that no uninitialised byte could be read; the exact-length check below decides
        // whether the reply is used.
        uint8_t reply[4] = {};
        uint32_t received = 0;
        // Capacity is exactly 4 bytes, with received reporting how many the device sent.
        if (SendCommandWithUser(lUserID, kCmdGetVideoEffect, body.bytes, sizeof body.bytes, 0, reply, sizeof reply,
                                &received) != 0)
            return kExportFalse;
        // Only a 4-byte reply is accepted; any other length is reported as a version mismatch
        // rather than half-read.
        if (received != sizeof reply)
            return ExportFail(ZAN_ERR_VERSIONNOMATCH, kExportFalse);
        uint32_t* out[4] = {pBrightValue, pContrastValue, pSaturationValue, pHueValue};
        for (int i = 0; i < 4; ++i) {
            // Each out pointer is optional: a null one simply skips that value.
            if (out[i] != nullptr)
                *out[i] = VideoEffectLevelOf(reply[i]);
        }
        return ExportSuccess(ZAN_BOOL(1));
    });
}

ZAN_BOOL ZAN_MakeKeyFrame(int32_t lUserID, int32_t lChannel)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // The body is just the channel word; the reply is not read.
        return SendWords(lUserID, kCmdMakeKeyFrame, {uint32_t(lChannel)});
    });
}

ZAN_BOOL ZAN_MakeKeyFrameSub(int32_t lUserID, int32_t lChannel)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Same body as ZAN_MakeKeyFrame; only the command word differs.
        return SendWords(lUserID, kCmdMakeKeyFrameSub, {uint32_t(lChannel)});
    });
}

ZAN_BOOL ZAN_GetPTZProtocol(int32_t lUserID, PTZ_PROTOCOL_LIST* pPtzProtocolList)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Checked before anything is sent, so a null list costs no network round trip.
        if (pPtzProtocolList == nullptr)
            return ExportFail(ZAN_ERR_PARAMETER, kExportFalse);

        std::vector<uint8_t> reply(kPtzProtocolReplySize);
        uint32_t received = 0;
        // On a failed send the last error decides: only 'not supported' falls back to the built-in
        // list; every other failure returns FALSE with the last error left as it was.
        if (SendCommandWithUser(lUserID, kCmdGetPtzProtocol, nullptr, 0, 0, reply.data(), uint32_t(reply.size()),
                                &received) != 0) {
            uint32_t error = 0;
            GetGlobalCtrl()->GetLastError(&error);
            if (error != ZAN_ERR_NOSUPPORT)
                return kExportFalse;
            // A device that cannot list its protocols drives the usual ones.
            PTZ_PROTOCOL_LIST& list = *pPtzProtocolList;
            list.dwSize = kPtzProtocolListSize;
            uint32_t type = 0;
            // Types are numbered in list order, 0 to 102; entries past the 103rd keep whatever the
            // caller's list held.
            for (const char* name : kDefaultPtzProtocols) {
                list.struPtz[type].dwType = type;
                // LUX_CopyTextField puts each name into its 16-byte field, bounded by kPtzNameSize
                // on both sides.
                LUX_CopyTextField(list.struPtz[type].byDescribe, kPtzNameSize, name, kPtzNameSize);
                ++type;
            }
            // type has counted every name, so dwPtzNum is 103.
            list.dwPtzNum = type;
            return ExportSuccess(ZAN_BOOL(1));
        }
        // Both the received length and the reply's own leading length word must be exactly 4008;
        // anything else is taken as another reply form.
        if (received != kPtzProtocolReplySize || GetBe32(reply.data()) != kPtzProtocolReplySize)
            return ExportFail(ZAN_ERR_VERSIONNOMATCH, kExportFalse);
        const uint8_t* entry = reply.data() + 4;
        // The count sits after the table, at offset 4 + 200 × 20 = 4004, the last word of the
        // reply.
        const uint32_t count = GetBe32(reply.data() + 4 + kPtzProtocolEntries * (4 + kPtzNameSize));
        // A count beyond the table would send the caller reading past it.
        if (count > kPtzProtocolEntries)
            return ExportFail(ZAN_ERR_VERSIONNOMATCH, kExportFalse);
        PTZ_PROTOCOL_LIST& list = *pPtzProtocolList;
        list.dwSize = kPtzProtocolListSize;
        // All 200 entries are copied whatever the count; names are copied as 16 raw bytes, with no
        // terminator added.
        for (uint32_t i = 0; i < kPtzProtocolEntries; ++i, entry += 4 + kPtzNameSize) {
            list.struPtz[i].dwType = GetBe32(entry);
            std::memcpy(list.struPtz[i].byDescribe, entry + 4, kPtzNameSize);
        }
        list.dwPtzNum = count;
        return ExportSuccess(ZAN_BOOL(1));
    });
}

ZAN_BOOL ZAN_GetPTZCtrl_EX(int32_t lUserID, int32_t lChannel)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        return SendWords(lUserID, kCmdGetPtzCtrl, {uint32_t(lChannel)});
    });
}

// Example: dwPTZCommand 21 with dwStop 1 is sent as ~21 = 0xFFFFFFEA; with dwStop 0 it goes out as
// 21.
ZAN_BOOL ZAN_PTZControl_EX(int32_t lUserID, int32_t lChannel, uint32_t dwPTZCommand, uint32_t dwStop)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // A stop travels as the complement of the command it ends.
        return SendWords(lUserID, kCmdPtzControl, {uint32_t(lChannel), dwStop != 0 ? ~dwPTZCommand : dwPTZCommand});
    });
}

ZAN_BOOL ZAN_TransPTZ_EX(int32_t lUserID, int32_t lChannel, char* pPTZCodeBuf, uint32_t dwBufSize)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        if (pPTZCodeBuf == nullptr)
            return ExportFail(ZAN_ERR_PARAMETER, kExportFalse);
        // Body: the fixed word 2, the channel, then the caller's dwBufSize code bytes unchanged,
        // so 5 code bytes make a 13-byte body. An allocation that fails becomes error 41, not an
        // exception.
        std::vector<uint8_t> body;
        try {
            body.resize(size_t(8) + dwBufSize);
        } catch (const std::bad_alloc&) {
            return ExportFail(ZAN_ERR_ALLOC_RESOURCE, kExportFalse);
        }
        PutBe32(body.data(), 2);
        PutBe32(body.data() + 4, uint32_t(lChannel));
        // A zero size sends only the 8-byte header.
        if (dwBufSize != 0)
            std::memcpy(body.data() + 8, pPTZCodeBuf, dwBufSize);
        return SendSimple(lUserID, kCmdTransPtz, body.data(), uint32_t(body.size()));
    });
}

ZAN_BOOL ZAN_PTZPreset_EX(int32_t lUserID, int32_t lChannel, uint32_t dwPTZPresetCmd, uint32_t dwPresetIndex)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Presets share kCmdPtzControl with plain control, cruise and track; the bodies differ in
        // length: 8 bytes for control and track, 12 for preset and cruise.
        return SendWords(lUserID, kCmdPtzControl, {uint32_t(lChannel), dwPTZPresetCmd, dwPresetIndex});
    });
}

ZAN_BOOL ZAN_PTZCruise_EX(int32_t lUserID, int32_t lChannel, uint32_t dwPTZCruiseCmd, uint8_t byCruiseRoute,
                          uint8_t byCruisePoint, uint16_t wInput)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // The device version is read from the user's record, so the id must
        // name one before anything is read.
        if (CheckUser(lUserID) != 0)
            return kExportFalse;
        if (!IsNewDevice(lUserID)) {
            // Older devices count routes, points and the cruise-30 value from 0.
            byCruiseRoute = uint8_t(byCruiseRoute - 1);
            byCruisePoint = uint8_t(byCruisePoint - 1);
            if (dwPTZCruiseCmd == 30)
                wInput = uint16_t(wInput - 1);
        }
        // 12 bytes: channel and command as big-endian words, route and point one byte each, wInput
        // as a big-endian 16-bit value at offset 10.
        uint8_t body[12];
        PutBe32(body, uint32_t(lChannel));
        PutBe32(body + 4, dwPTZCruiseCmd);
        body[8] = byCruiseRoute;
        body[9] = byCruisePoint;
        byteorder::PutBe16(body + 10, wInput);
        return SendSimple(lUserID, kCmdPtzControl, body, sizeof body);
    });
}

ZAN_BOOL ZAN_PTZTrack_EX(int32_t lUserID, int32_t lChannel, uint32_t dwPTZTrackCmd)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        return SendWords(lUserID, kCmdPtzControl, {uint32_t(lChannel), dwPTZTrackCmd});
    });
}

ZAN_BOOL ZAN_PTZControlWithSpeed_EX(int32_t lUserID, int32_t lChannel, uint32_t dwPTZCommand, uint32_t dwStop,
                                    uint32_t dwSpeed)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Same complement rule for a stop as ZAN_PTZControl_EX, with the speed as a third word.
        return SendWords(lUserID, kCmdPtzControlWithSpeed,
                         {uint32_t(lChannel), dwStop != 0 ? ~dwPTZCommand : dwPTZCommand, dwSpeed});
    });
}

ZAN_BOOL ZAN_PTZSelZoomIn_EX(int32_t lUserID, int32_t lChannel, int32_t* pZoomArea)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // pZoomArea must point to five int32 values; each is sent as its two's-complement word, so
        // -1 becomes FFFFFFFF, giving a 24-byte body with the channel.
        if (pZoomArea == nullptr)
            return ExportFail(ZAN_ERR_PARAMETER, kExportFalse);
        return SendWords(lUserID, kCmdPtzSelZoomIn,
                         {uint32_t(lChannel), uint32_t(pZoomArea[0]), uint32_t(pZoomArea[1]), uint32_t(pZoomArea[2]),
                          uint32_t(pZoomArea[3]), uint32_t(pZoomArea[4])});
    });
}

ZAN_BOOL ZAN_GetPTZCruise(int32_t lUserID, int32_t lChannel, int32_t lCruiseRoute, ZXR_CRUISE_RET* lpCruiseRet)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        Words<2> body({uint32_t(lChannel), uint32_t(lCruiseRoute)});
        // The reply lands straight in the caller's record with its size as the capacity; a null
        // record passes capacity 0, and no received count is asked for.
        if (SendCommandWithUser(lUserID, kCmdGetPtzCruise, body.bytes, sizeof body.bytes, 0, lpCruiseRet,
                                lpCruiseRet != nullptr ? uint32_t(sizeof *lpCruiseRet) : 0) != 0)
            return kExportFalse;
        return ExportSuccess(ZAN_BOOL(1));
    });
}

ZAN_BOOL ZAN_CaptureJPEGPicture(int32_t lUserID, int32_t lChannel, uint16_t* lpJpegPara, const char* sPicFileName)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        if (lpJpegPara == nullptr || sPicFileName == nullptr)
            return ExportFail(ZAN_ERR_PARAMETER, kExportFalse);
        // 8 bytes: the channel word, then lpJpegPara[0] and [1] as big-endian 16-bit values; the
        // caller's array needs at least two entries.
        uint8_t body[8];
        PutBe32(body, uint32_t(lChannel));
        byteorder::PutBe16(body + 4, uint16_t(lpJpegPara[0]));
        byteorder::PutBe16(body + 6, uint16_t(lpJpegPara[1]));

        // The picture may be as large as any body the link accepts.
        std::vector<uint8_t> reply;
        try {
            // Allocation failure for this buffer becomes error 41 instead of an exception.
            reply.resize(linkwire::BodyLimitForCommand(kCmdCaptureJpeg));
        } catch (const std::bad_alloc&) {
            return ExportFail(ZAN_ERR_ALLOC_RESOURCE, kExportFalse);
        }
        uint32_t received = 0;
        if (SendCommandWithUser(lUserID, kCmdCaptureJpeg, body, sizeof body, 0, reply.data(), uint32_t(reply.size()),
                                &received) != 0)
            return kExportFalse;
        // A reply without a body reports its 16-byte header as received and
        // leaves the buffer as it was: that is no picture, and writing it would
        // report an empty file as a success.
        if (received <= 16)
            return ExportFail(ZAN_ERR_NETWORK_ERRORDATA, kExportFalse);
        // Exactly received bytes are written; a failed write removes the file, and the code (34 or
        // 77) becomes the last error.
        const uint32_t error = WriteWholeFile(sPicFileName, reply.data(), received);
        if (error != ZAN_ERR_NOERROR) {
            SDK_LOG(LOG_LEVEL_ERR, "CaptureJPEGPicture: writing the picture failed[%u]", error);
            return ExportFail(error, kExportFalse);
        }
        return ExportSuccess(ZAN_BOOL(1));
    });
}

ZAN_BOOL ZAN_RebootDVR(int32_t lUserID)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // No body; the command alone is sent, and success means the send succeeded.
        return SendSimple(lUserID, kCmdReboot, nullptr, 0);
    });
}

ZAN_BOOL ZAN_ShutDownDVR(int32_t lUserID)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Same empty-body send as ZAN_RebootDVR under the shutdown command.
        return SendSimple(lUserID, kCmdShutdown, nullptr, 0);
    });
}

ZAN_BOOL ZAN_GetAlarmOut(int32_t lUserID, uint8_t* pAlarmOutState)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // The user is checked before the buffer, so a bad id reports the user control's error even
        // when the buffer is null.
        if (CheckUser(lUserID) != 0)
            return kExportFalse;
        if (pAlarmOutState == nullptr)
            return ExportFail(ZAN_ERR_PARAMETER, kExportFalse);
        // The caller's buffer needs 96 bytes for a newer device and 4 for an older one.
        if (IsNewDevice(lUserID)) {
            uint8_t reply[16] = {};
            if (SendCommandWithUser(lUserID, kCmdGetAlarmOutNew, nullptr, 0, 0, reply, sizeof reply) != 0)
                return kExportFalse;
            // Bits are read low first: output i is bit i % 8 of byte i / 8, so reply[1] = 0x05
            // sets outputs 8 and 10. Only the first 12 of the 16 reply bytes are used.
            for (int i = 0; i < 96; ++i)
                pAlarmOutState[i] = uint8_t((reply[i / 8] >> (i % 8)) & 1);
        } else {
            uint8_t reply[4] = {};
            if (SendCommandWithUser(lUserID, kCmdGetAlarmOutOld, nullptr, 0, 0, reply, sizeof reply) != 0)
                return kExportFalse;
            // Only the four low bits of the word count: v = 0x9 gives 1, 0, 0, 1.
            const uint32_t v = GetBe32(reply);
            for (int i = 0; i < 4; ++i)
                pAlarmOutState[i] = uint8_t((v >> i) & 1);
        }
        return ExportSuccess(ZAN_BOOL(1));
    });
}

ZAN_BOOL ZAN_SetAlarmOut(int32_t lUserID, int32_t lAlarmOutPort, int32_t lAlarmOutStatic)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // The body is the port word then the state word, sent as given.
        return SendWords(lUserID, kCmdSetAlarmOut, {uint32_t(lAlarmOutPort), uint32_t(lAlarmOutStatic)});
    });
}

ZAN_BOOL ZAN_StartDVRRecord(int32_t lUserID, int32_t lChannel, int32_t lRecordType)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Channel then record type, two words.
        return SendWords(lUserID, kCmdStartRecord, {uint32_t(lChannel), uint32_t(lRecordType)});
    });
}

ZAN_BOOL ZAN_StopDVRRecord(int32_t lUserID, int32_t lChannel)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Stopping needs only the channel, no record type.
        return SendWords(lUserID, kCmdStopRecord, {uint32_t(lChannel)});
    });
}

ZAN_BOOL ZAN_RestoreConfig(int32_t lUserID)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Restore and save both send an empty body; the device's answer carries nothing read here.
        return SendSimple(lUserID, kCmdRestoreConfig, nullptr, 0);
    });
}

ZAN_BOOL ZAN_SaveConfig(int32_t lUserID)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        return SendSimple(lUserID, kCmdSaveConfig, nullptr, 0);
    });
}

ZAN_BOOL ZAN_FocusOnePush(int32_t lUserID, int32_t lChannel)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        if (CheckUser(lUserID) != 0)
            return kExportFalse;
        return SendWords(lUserID, kCmdFocusOnePush, {uint32_t(lChannel)});
    });
}

ZAN_BOOL ZAN_ResetLens(int32_t lUserID, int32_t lChannel)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        if (CheckUser(lUserID) != 0)
            return kExportFalse;
        // Same one-word body as ZAN_FocusOnePush, under the reset-lens command.
        return SendWords(lUserID, kCmdResetLens, {uint32_t(lChannel)});
    });
}

ZAN_BOOL ZAN_GetDVRWorkState(int32_t lUserID, ZXR_DVR_WORK_STATE* lpWorkState)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        if (CheckUser(lUserID) != 0)
            return kExportFalse;
        if (lpWorkState == nullptr)
            return ExportFail(ZAN_ERR_PARAMETER, kExportFalse);
        // Read once and used for both choices below: new or old command, then 700- or 796-byte
        // form.
        const uint32_t version = GetUserCtrl()->GetDeviceVersion(lUserID);
        // The reply buffer is zeroed: a short answer leaves zeros, not stale
        // bytes, where the device sent nothing.
        std::vector<uint8_t> reply;
        try {
            // A buffer that cannot be allocated becomes error 41.
            reply.assign(zcfg::kWorkStateNewSize, 0);
        } catch (const std::bad_alloc&) {
            return ExportFail(ZAN_ERR_ALLOC_RESOURCE, kExportFalse);
        }
        // Newer devices answer the new command; ConvertWorkState11704 fills the caller's record
        // directly, and a conversion failure returns FALSE.
        if (version > kNewDeviceVersion) {
            if (SendCommandWithUser(lUserID, kCmdWorkStateNew, nullptr, 0, 0, reply.data(),
                                    uint32_t(zcfg::kWorkStateNewSize)) != 0)
                return kExportFalse;
            if (zcfg::ConvertWorkState11704(reply.data(), lpWorkState, 1) != 0)
                return kExportFalse;
            return ExportSuccess(ZAN_BOOL(1));
        }
        // Example: version 0x01020000 is below 0x010214CF, so the old command is read as 700
        // bytes; 0x02000000 reads 796.
        const bool form796 = version >= kWorkState796Version;
        const size_t size = form796 ? zcfg::kWorkState796Size : zcfg::kWorkState700Size;
        if (SendCommandWithUser(lUserID, kCmdWorkStateOld, nullptr, 0, 0, reply.data(), uint32_t(size)) != 0)
            return kExportFalse;
        // Old forms go through two steps: the reply is converted into this zeroed intermediate,
        // then into the caller's record.
        uint8_t intermediate[zcfg::kWorkStateIntermediateSize] = {};
        const int converted = form796 ? zcfg::ConvertWorkState796(reply.data(), intermediate, 1)
                                      : zcfg::ConvertWorkState700(reply.data(), intermediate, 1);
        if (converted != 0)
            return kExportFalse;
        // Runs only after the first conversion succeeded.
        zcfg::ConvertWorkStateTo57760(intermediate, lpWorkState, 1);
        return ExportSuccess(ZAN_BOOL(1));
    });
}

// Exports on a live-view handle: the same commands for the user and channel
// the live view was opened on.

ZAN_BOOL ZAN_GetPTZCtrl(int32_t lRealHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Start at -1 and are used only after the lookup succeeds.
        int user = -1, channel = -1;
        if (!LiveViewTarget(lRealHandle, &user, &channel))
            return kExportFalse;
        // The _EX export runs its own init check and guard, and the result and any last error from
        // here on come from it; a failed lookup returns FALSE with the preview module's error.
        return ZAN_GetPTZCtrl_EX(user, channel);
    });
}

ZAN_BOOL ZAN_PTZControl(int32_t lRealHandle, uint32_t dwPTZCommand, uint32_t dwStop)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        int user = -1, channel = -1;
        if (!LiveViewTarget(lRealHandle, &user, &channel))
            return kExportFalse;
        return ZAN_PTZControl_EX(user, channel, dwPTZCommand, dwStop);
    });
}

ZAN_BOOL ZAN_TransPTZ(int32_t lRealHandle, char* pPTZCodeBuf, uint32_t dwBufSize)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        int user = -1, channel = -1;
        if (!LiveViewTarget(lRealHandle, &user, &channel))
            return kExportFalse;
        // A null code buffer is rejected by ZAN_TransPTZ_EX only after the handle has been
        // resolved.
        return ZAN_TransPTZ_EX(user, channel, pPTZCodeBuf, dwBufSize);
    });
}

ZAN_BOOL ZAN_PTZPreset(int32_t lRealHandle, uint32_t dwPTZPresetCmd, uint32_t dwPresetIndex)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        int user = -1, channel = -1;
        if (!LiveViewTarget(lRealHandle, &user, &channel))
            return kExportFalse;
        return ZAN_PTZPreset_EX(user, channel, dwPTZPresetCmd, dwPresetIndex);
    });
}

ZAN_BOOL ZAN_PTZCruise(int32_t lRealHandle, uint32_t dwPTZCruiseCmd, uint8_t byCruiseRoute, uint8_t byCruisePoint,
                       uint16_t wInput)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        int user = -1, channel = -1;
        if (!LiveViewTarget(lRealHandle, &user, &channel))
            return kExportFalse;
        // The cruise shift for older devices happens inside ZAN_PTZCruise_EX, so values pass here
        // unchanged.
        return ZAN_PTZCruise_EX(user, channel, dwPTZCruiseCmd, byCruiseRoute, byCruisePoint, wInput);
    });
}

ZAN_BOOL ZAN_PTZTrack(int32_t lRealHandle, uint32_t dwPTZTrackCmd)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        int user = -1, channel = -1;
        if (!LiveViewTarget(lRealHandle, &user, &channel))
            return kExportFalse;
        return ZAN_PTZTrack_EX(user, channel, dwPTZTrackCmd);
    });
}

ZAN_BOOL ZAN_PTZControlWithSpeed(int32_t lRealHandle, uint32_t dwPTZCommand, uint32_t dwStop, uint32_t dwSpeed)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        int user = -1, channel = -1;
        if (!LiveViewTarget(lRealHandle, &user, &channel))
            return kExportFalse;
        return ZAN_PTZControlWithSpeed_EX(user, channel, dwPTZCommand, dwStop, dwSpeed);
    });
}

ZAN_BOOL ZAN_PTZSelZoomIn(int32_t lRealHandle, int32_t* pZoomArea)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        int user = -1, channel = -1;
        if (!LiveViewTarget(lRealHandle, &user, &channel))
            return kExportFalse;
        // pZoomArea is checked for null by ZAN_PTZSelZoomIn_EX, after the handle lookup.
        return ZAN_PTZSelZoomIn_EX(user, channel, pZoomArea);
    });
}
