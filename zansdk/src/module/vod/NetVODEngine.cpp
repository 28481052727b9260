// The remote playback engine (see NetVOD.h): start, stop and the control
// operations, each run on its session under the slot's lock.
#include "vod/NetVOD.h"

namespace {

void SetError(uint32_t code) { GetGlobalCtrl()->SetLastError(code); }

} // namespace

CNetVODEngine* GetNetVODEngine()
{
    static CNetVODEngine engine;
    return &engine;
}

int CNetVODEngine::StartVOD(VOD_START_PARAM* param, int* handle)
{
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (param == nullptr || handle == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    const int index = OpenSession(
        param->userId, [](CNetVODSession* s, int) { return s->Init(); },
        [&](CNetVODSession* s, int slot) { return s->VODStart(slot, param); });
    if (index < 0)
        return -1;
    *handle = index;
    return 0;
}

int CNetVODEngine::StartListenVOD(VOD_LISTEN_START_PARAM* param, int* handle)
{
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (param == nullptr || handle == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    const int index = OpenSession(
        param->userId, [](CNetVODSession* s, int) { return s->Init(); },
        [&](CNetVODSession* s, int slot) { return s->StartListenVOD(slot, param); });
    if (index < 0)
        return -1;
    *handle = index;
    return 0;
}

int CNetVODEngine::StopVOD(int handle) { return CloseSession(handle); }

int CNetVODEngine::PlayStart(int handle, uint32_t offset, int* total)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->PlayStart(offset, total); });
}

int CNetVODEngine::PlayStop(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->PlayStop(); });
}

int CNetVODEngine::Pause(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->Pause(); });
}

int CNetVODEngine::Resume(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->Resume(); });
}

int CNetVODEngine::SetPos(int handle, uint32_t percent)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->SetPos(percent); });
}

int CNetVODEngine::GetPos(int handle, uint32_t* out)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->GetPos(out); });
}

int CNetVODEngine::Fast(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->Fast(); });
}

int CNetVODEngine::Slow(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->Slow(); });
}

int CNetVODEngine::OneByOne(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->OneByOne(); });
}

int CNetVODEngine::Normal(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->Normal(); });
}

int CNetVODEngine::PlaySound(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->PlaySound(); });
}

int CNetVODEngine::StopSound(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->StopSound(); });
}

int CNetVODEngine::PlaySoundShare(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->PlaySoundShare(); });
}

int CNetVODEngine::StopSoundShare(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->StopSoundShare(); });
}

int CNetVODEngine::SetVolume(int handle, int volume)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->SetVolume(volume); });
}

int CNetVODEngine::GetPlayedTime(int handle, int* out)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->GetPlayedTime(out); });
}

int CNetVODEngine::GetPlayedFrames(int handle, int* out)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->GetPlayedFrames(out); });
}

int CNetVODEngine::GetInfoValue1(int handle, int* out)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->GetInfoValue1(out); });
}

int CNetVODEngine::GetInfoValue2(int handle, int* out)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->GetInfoValue2(out); });
}

int CNetVODEngine::ThrowBFrameNum(int handle, uint32_t count)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->ThrowBFrameNum(count); });
}

int CNetVODEngine::SendControl30122(int handle, int value)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->SendControl30122(value); });
}

int CNetVODEngine::ResetPlayerBuffers(int handle, int, int)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->ResetPlayerBuffers(); });
}

int CNetVODEngine::GetTotalLength(int handle, int* out)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->GetTotalLength(out); });
}

int CNetVODEngine::SetTime(int handle, const ZXR_TIME* time)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->SetTime(time); });
}

int CNetVODEngine::GetTimeTotalLength(int handle, int64_t* out)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->GetTimeTotalLength(out); });
}

int CNetVODEngine::SetDataCallBack(int handle, VOD_DATA_CALLBACK callback, void* user)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->SetDataCallBack(0, callback, user); });
}

int CNetVODEngine::SetDataCallBack2(int handle, VOD_DATA_CALLBACK callback, void* user)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->SetDataCallBack(1, callback, user); });
}

int CNetVODEngine::RigisterDrawFun(int handle, VOD_DRAW_CALLBACK callback, void* user)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->RigisterDrawFun(callback, user); });
}

int CNetVODEngine::CapturePictureOnDisplay(int handle, const char* fileName)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->CapturePictureOnDisplay(fileName); });
}

int CNetVODEngine::GetPlayerPort(int handle, int* out)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->GetPlayerPort(out); });
}

int CNetVODEngine::RefreshPlay(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->RefreshPlay(); });
}

int CNetVODEngine::StartSaveFile(int handle, const char* fileName)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->StartSaveFile(fileName); });
}

int CNetVODEngine::StopSaveFile(int handle)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->StopSaveFile(); });
}

int CNetVODEngine::GetCurrentTime(int handle, ZXR_TIME* out)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->GetCurrentTime(out); });
}

int CNetVODEngine::CapturePicture(int handle, const char* fileName)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->CapturePicture(fileName); });
}

int CNetVODEngine::QueryByGuid(int handle, const uint8_t* condition, uint8_t* result)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->QueryByGuid(condition, result); });
}

int CNetVODEngine::SwitchToForward(int handle, const ZXR_TIME* time)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->SwitchDirection(kVODForward, time); });
}

int CNetVODEngine::SwitchToReverse(int handle, const ZXR_TIME* time)
{
    return WithSession(handle, [&](CNetVODSession* s) { return s->SwitchDirection(kVODReverse, time); });
}
