// A playback a push-mode device opens towards the client (by file 0x30101,
// by time 0x30102): the playback session takes over that connection and
// sends no request of its own, once the application's push-playback
// receiver has accepted it.
//
// Request contents (big-endian), as the dispatcher has checked them:
//   by file: +0 user id, +4 file name[100], +104 total length, +108 and
//            +112 the two info values, +116 u16 header length n (<= 100),
//            +120 n header bytes, then one more word when the header's
//            type byte is above 1;
//   by time: +0 user id, +4 u16 channel, +8 start time and +32 end time
//            (six words each: year, month, day, hour, minute, second), +56
//            total length, words up to +68, and one more at +80 when the
//            type byte is above 1. The stream header comes on the link.
#include <cstring>

#include "log/Log.h"
#include "messcallback/MessCallBack.h"
#include "monitor/PushSessionStarters.h"
#include "vod/NetVOD.h"
#include "ByteOrder.h"

namespace {

ZXR_TIME TimeAt(const uint8_t* p)
{
    return ZXR_TIME{byteorder::GetBe32(p), byteorder::GetBe32(p + 4), byteorder::GetBe32(p + 8), byteorder::GetBe32(p + 12), byteorder::GetBe32(p + 16), byteorder::GetBe32(p + 20)};
}

void StopRefusedPlayback(int handle)
{
    CNetVODEngine* engine = GetNetVODEngine();
    engine->StopVOD(handle);
    engine->Fini();
}

} // namespace

uint8_t StartPushedPlayback(const PushPlaybackRequest& r, PushFollowUp* followUp)
{
    const uint8_t* c = r.content;
    const bool byFile = r.command == 0x30101;
    VOD_LISTEN_START_PARAM param{};
    ZXR_PUSH_PLAYBACK_INFO info{};
    param.userId = r.userId;
    param.command = r.command;
    info.dwCommand = r.command;
    if (byFile) {
        const uint32_t n = byteorder::GetBe16(c + 116);
        if (n > sizeof param.header)
            return kPushStatusBadLength;
        param.kind = VOD_KIND_FILE;
        std::memcpy(param.area.fileName, c + 4, 100);
        std::memcpy(info.sFileName, c + 4, sizeof info.sFileName);
        info.sFileName[sizeof info.sFileName - 1] = '\0';
        param.totalLength = byteorder::GetBe32(c + 104);
        param.info1 = byteorder::GetBe32(c + 108);
        param.info2 = byteorder::GetBe32(c + 112);
        param.headerLength = n;
        std::memcpy(param.header, c + 120, n);
        param.extra = r.typeByte > 1 ? int32_t(byteorder::GetBe32(c + 120 + n)) : 0;
        for (int i = 0; i < 3; ++i)
            info.dwTime[i] = byteorder::GetBe32(c + 104 + 4 * i);
    } else {
        param.kind = VOD_KIND_TIME;
        param.area.time.channel = int32_t(byteorder::GetBe16(c + 4));
        param.area.time.start = TimeAt(c + 8);
        param.area.time.end = TimeAt(c + 32);
        param.totalLength = byteorder::GetBe32(c + 56);
        param.extra = r.typeByte > 1 ? int32_t(byteorder::GetBe32(c + 80)) : 0;
        info.lChannel = param.area.time.channel;
        for (int i = 0; i < 15; ++i)
            info.dwTime[i] = byteorder::GetBe32(c + 8 + 4 * i);
    }
    info.dwTime[15] = uint32_t(param.extra);

    CNetVODEngine* engine = GetNetVODEngine();
    if (engine->Init() != 0)
        return kPushStatusModuleRefused;
    param.socket = DuplicatePushSocket(r.socket);
    int handle = -1;
    if (param.socket < 0 || engine->StartListenVOD(&param, &handle) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "pushed playback[%#x] of user[%d] not started", r.command, r.userId);
        ReleasePushSocketCopy(r.socket, param.socket);
        engine->Fini();
        return kPushStatusModuleRefused;
    }
    CMessCallBack* holder = GetMsgCallBackInstance();
    if (holder == nullptr || holder->ProcessPushPlaybackCallBack(r.userId, handle, &info) != 0) {
        *followUp = PushFollowUp{&StopRefusedPlayback, handle};
        return kPushStatusAppRefused;
    }
    return kPushStatusOk;
}
