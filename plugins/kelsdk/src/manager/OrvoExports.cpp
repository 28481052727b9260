// The 25 exports of the plug-in interface over the device manager.
#include "DeviceManager.h"

extern "C" {

bool Orvo_InitSDK(int fac)
{
    return Manager()->Init(fac);
}

void Orvo_UnInitSDK(void)
{
    Manager()->Release();
    DeleteManager();
}

int Orvo_LoginDevice(const char* address, int port, const char* user, const char* password,
                     LOGIN_DEVICE_INFO* info, int)
{
    return Manager()->Login(address, port & 0xFFFF, user, password, info);
}

bool Orvo_Logout(int login)
{
    return Manager()->Logout(login);
}

int Orvo_StartRealPlay(int login, int channel, int stream, intptr_t, REAL_DATA_CALLBACK callback,
                       void* user)
{
    return Manager()->StartRealPlay(login, channel, stream, callback, user);
}

bool Orvo_StopRealPlay(int real, int, int)
{
    return Manager()->StopRealPlay(real);
}

int Orvo_StartTalk(int login, TALK_FORMAT_ENTRY*, TALK_DATA_CALLBACK callback, void* user)
{
    return Manager()->StartTalk(login, callback, user);
}

bool Orvo_StopTalk(int talk, int)
{
    return Manager()->StopTalk(talk);
}

int Orvo_SendTalkData(int talk, char* data, int len)
{
    return Manager()->SendTalkData(talk, data, len);
}

bool Orvo_GetDevConfig(int login, int type, int channel, void* buffer, int timeoutMs, int selector,
                       bool raw)
{
    return Manager()->GetConfig(login, type, channel, buffer, timeoutMs, selector, raw);
}

bool Orvo_SetDevConfig(int login, int type, int channel, void* buffer, int selector, bool raw)
{
    return Manager()->SetConfig(login, type, channel, buffer, selector, raw);
}

bool Orvo_MakeKeyFrame(int, int, int)
{
    return false;
}

bool Orvo_SendPtzCtrl(int login, int channel, int command, PTZ_CTRL_PARAM* param, void*, int mode,
                      bool)
{
    return Manager()->Ptz(login, channel, command, param, mode == ORVO_PTZ_MODE_MANAGE);
}

int Orvo_QueryRecrodFile(RECORD_QUERY_PARAM* query, RECORD_QUERY_CALLBACK callback, void* user)
{
    return Manager()->QueryRecordFile(query, callback, user);
}

int Orvo_PlaybackByRecordFile(int login, int channel, RECORD_FILE_INFO* item,
                              PLAY_POS_CALLBACK posCallback, REAL_DATA_CALLBACK dataCallback,
                              void* user)
{
    if (!item)
        return 0;
    return Manager()->PlaybackByTime(login, channel, item->startTime, item->endTime, posCallback,
                                     dataCallback, user);
}

int Orvo_DownLoadByRecordFile(int login, int, RECORD_FILE_INFO* item, const char* savePath,
                              PLAY_POS_CALLBACK posCallback, void* user)
{
    return Manager()->Download(login, item, savePath, posCallback, user);
}

int Orvo_PlaybackByTime(int login, int channel, int64_t start, int64_t end,
                        PLAY_POS_CALLBACK posCallback, REAL_DATA_CALLBACK dataCallback, void* user)
{
    return Manager()->PlaybackByTime(login, channel, start, end, posCallback, dataCallback, user);
}

bool Orvo_PlaybackControl(int playback, int direction, int value)
{
    return Manager()->PlaybackAction(playback, direction == 1 ? QUOR_FASTER : QUOR_SLOWER, value);
}

bool Orvo_PausePlayback(int playback, int, int, bool pause)
{
    return Manager()->PlaybackAction(playback, pause ? QUOR_PAUSE : QUOR_RESUME, 0);
}

bool Orvo_StopPlayback(int playback, int, int)
{
    return Manager()->StopPlayback(playback);
}

bool Orvo_StopDownLoad(int download, int, int)
{
    return Manager()->StopDownload(download);
}

bool Orvo_SeekPlayBack(int playback, int posA, int posB, int, int)
{
    if (posB == -1)
        return Manager()->PlaybackAction(playback, QUOR_SEEK, posA);
    if (posA == -1)
        return Manager()->PlaybackAction(playback, QUOR_SEEK, posB);
    return false;
}

bool Orvo_SearchDevice(SEARCH_DEVICE_INFO* items, int* count, int)
{
    return Manager()->SearchDevice(items, count);
}

void Orvo_SetMessageCallback(int kind, void* callback, void* user)
{
    Manager()->SetMessageCallback(kind, callback, user);
}

bool Orvo_SynDeviceTime(int login)
{
    return Manager()->SynDeviceTime(login);
}

} // extern "C"
