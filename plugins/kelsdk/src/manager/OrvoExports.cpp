// The 25 exports of the plug-in interface over the device manager.
#include "DeviceManager.h"

#include <halvex/export_guard.h>

extern "C" {

bool Orvo_InitSDK(int fac)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return Manager()->Init(fac);
    });
}

// Uninit goes through PluginUnInit rather than Manager(); the host gets no result either way.
void Orvo_UnInitSDK(void)
{
    halvex::GuardExportVoid([&] {
        PluginUnInit<CDeviceManager>();
    });
}

int Orvo_LoginDevice(const char* address, int port, const char* user, const char* password,
                     LOGIN_DEVICE_INFO* info, int)
{
    return halvex::GuardExport(0, [&]() -> int {
        // Only the low 16 bits of the port reach the manager: 65537 becomes 1 and -1 becomes
        // 65535. The trailing int is ignored.
        return Manager()->Login(address, port & 0xFFFF, user, password, info);
    });
}

bool Orvo_Logout(int login)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return Manager()->Logout(login);
    });
}

// The intptr_t argument is ignored; only the callback and its user pointer are handed on for this
// stream.
int Orvo_StartRealPlay(int login, int channel, int stream, intptr_t, REAL_DATA_CALLBACK callback,
                       void* user)
{
    return halvex::GuardExport(0, [&]() -> int {
        return Manager()->StartRealPlay(login, channel, stream, callback, user);
    });
}

bool Orvo_StopRealPlay(int real, int, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return Manager()->StopRealPlay(real);
    });
}

// The host's talk format entry is ignored; the manager is given only the login, callback and user
// pointer.
int Orvo_StartTalk(int login, TALK_FORMAT_ENTRY*, TALK_DATA_CALLBACK callback, void* user)
{
    return halvex::GuardExport(0, [&]() -> int {
        return Manager()->StartTalk(login, callback, user);
    });
}

bool Orvo_StopTalk(int talk, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return Manager()->StopTalk(talk);
    });
}

int Orvo_SendTalkData(int talk, char* data, int len)
{
    return halvex::GuardExport(0, [&]() -> int {
        return Manager()->SendTalkData(talk, data, len);
    });
}

bool Orvo_GetDevConfig(int login, int type, int channel, void* buffer, int timeoutMs, int selector,
                       bool raw)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return Manager()->GetConfig(login, type, channel, buffer, timeoutMs, selector, raw);
    });
}

bool Orvo_SetDevConfig(int login, int type, int channel, void* buffer, int selector, bool raw)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return Manager()->SetConfig(login, type, channel, buffer, selector, raw);
    });
}

// Always reports false and never calls Manager(), so on its own it creates no manager.
bool Orvo_MakeKeyFrame(int, int, int)
{
    return false;
}

// Only ORVO_PTZ_MODE_MANAGE turns the manage flag on; any other mode value passes false. The void*
// and the trailing bool are ignored.
bool Orvo_SendPtzCtrl(int login, int channel, int command, PTZ_CTRL_PARAM* param, void*, int mode,
                      bool)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return Manager()->Ptz(login, channel, command, param, mode == ORVO_PTZ_MODE_MANAGE);
    });
}

int Orvo_QueryRecrodFile(RECORD_QUERY_PARAM* query, RECORD_QUERY_CALLBACK callback, void* user)
{
    // Here -1, not 0, is the failure value handed to the guard.
    return halvex::GuardExport(-1, [&]() -> int {
        return Manager()->QueryRecordFile(query, callback, user);
    });
}

int Orvo_PlaybackByRecordFile(int login, int channel, RECORD_FILE_INFO* item,
                              PLAY_POS_CALLBACK posCallback, REAL_DATA_CALLBACK dataCallback,
                              void* user)
{
    return halvex::GuardExport(0, [&]() -> int {
        // A null record is refused before the manager is reached. Otherwise playback of a file is
        // playback of the file's startTime to endTime range on the given channel.
        if (!item)
            return 0;
        return Manager()->PlaybackByTime(login, channel, item->startTime, item->endTime, posCallback,
                                         dataCallback, user);
    });
}

// The channel argument is ignored; Download takes the whole file record and the save path.
int Orvo_DownLoadByRecordFile(int login, int, RECORD_FILE_INFO* item, const char* savePath,
                              PLAY_POS_CALLBACK posCallback, void* user)
{
    return halvex::GuardExport(0, [&]() -> int {
        return Manager()->Download(login, item, savePath, posCallback, user);
    });
}

int Orvo_PlaybackByTime(int login, int channel, int64_t start, int64_t end,
                        PLAY_POS_CALLBACK posCallback, REAL_DATA_CALLBACK dataCallback, void* user)
{
    return halvex::GuardExport(0, [&]() -> int {
        return Manager()->PlaybackByTime(login, channel, start, end, posCallback, dataCallback, user);
    });
}

bool Orvo_PlaybackControl(int playback, int direction, int value)
{
    return halvex::GuardExport(false, [&]() -> bool {
        // Direction 1 means faster; every other value, 0 and -1 included, means slower. The value
        // passes unchanged.
        return Manager()->PlaybackAction(playback, direction == 1 ? QUOR_FASTER : QUOR_SLOWER, value);
    });
}

bool Orvo_PausePlayback(int playback, int, int, bool pause)
{
    return halvex::GuardExport(false, [&]() -> bool {
        // A true pause maps to QUOR_PAUSE and false to QUOR_RESUME; the action value is 0.
        return Manager()->PlaybackAction(playback, pause ? QUOR_PAUSE : QUOR_RESUME, 0);
    });
}

bool Orvo_StopPlayback(int playback, int, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return Manager()->StopPlayback(playback);
    });
}

bool Orvo_StopDownLoad(int download, int, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return Manager()->StopDownload(download);
    });
}

bool Orvo_SeekPlayBack(int playback, int posA, int posB, int, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        // Exactly one position is expected to be -1, and the other one is used. (120, -1) seeks to
        // 120 and (-1, 45) seeks to 45. (-1, -1) takes the first branch and seeks to -1. (10, 20)
        // returns false without calling the manager.
        if (posB == -1)
            return Manager()->PlaybackAction(playback, QUOR_SEEK, posA);
        if (posA == -1)
            return Manager()->PlaybackAction(playback, QUOR_SEEK, posB);
        return false;
    });
}

bool Orvo_SearchDevice(SEARCH_DEVICE_INFO* items, int* count, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return Manager()->SearchDevice(items, count);
    });
}

void Orvo_SetMessageCallback(int kind, void* callback, void* user)
{
    halvex::GuardExportVoid([&] {
        Manager()->SetMessageCallback(kind, callback, user);
    });
}

bool Orvo_SynDeviceTime(int login)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return Manager()->SynDeviceTime(login);
    });
}

} // extern "C"
