// The remote playback engine (see NetVOD.h): start, stop and the control
// operations.
#include "vod/NetVOD.h"

namespace {

// Stores the code as the global last error for the engine methods below.
void SetError(uint32_t code) { GetGlobalCtrl()->SetLastError(code); }

// A control operation may send on the session's link, which waits up to the
// link's limit when the device stops reading: it runs outside the slot's
// lock, so that a close cuts it instead of waiting behind it, and one at a
// time on a session, so that the device gets the commands in the order of
// the operations.
template <class Op>
int Control(int handle, Op&& op)
{
    return CNetVODEngine::UseSessionInTurn(handle, kVODTurnWait, op);
}

} // namespace

// The engine is created by new on the first call and is never destroyed here, so the reference
// stays valid for the life of the process. C++11 makes this first initialization safe when called
// from several threads.
CNetVODEngine* GetNetVODEngine()
{
    static CNetVODEngine& engine = *new CNetVODEngine();
    return &engine;
}

int CNetVODEngine::StartVOD(VOD_START_PARAM* param, int* handle)
{
    // The engine refuses to start a session while UseCount is 0.
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (param == nullptr || handle == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // OpenSession is given the user id, an Init step and a VODStart step that receives the slot.
    // The slot index it returns becomes the caller's handle. A negative index is a failure and
    // leaves *handle unchanged.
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
    // Same as StartVOD, except that the start step is StartListenVOD.
    const int index = OpenSession(
        param->userId, [](CNetVODSession* s, int) { return s->Init(); },
        [&](CNetVODSession* s, int slot) { return s->StartListenVOD(slot, param); });
    if (index < 0)
        return -1;
    *handle = index;
    return 0;
}

// Closing goes straight to CloseSession and not through Control, so it does not queue behind a
// running control operation.
int CNetVODEngine::StopVOD(int handle) { return CloseSession(handle); }

int CNetVODEngine::PlayStart(int handle, uint32_t offset, int* total)
{
    return Control(handle, [&](CNetVODSession* s) { return s->PlayStart(offset, total); });
}

int CNetVODEngine::PlayStop(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->PlayStop(); });
}

int CNetVODEngine::Pause(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->Pause(); });
}

int CNetVODEngine::Resume(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->Resume(); });
}

int CNetVODEngine::SetPos(int handle, uint32_t percent)
{
    // SetPos sends nothing, but it still runs in turn with the other operations of the session.
    return Control(handle, [&](CNetVODSession* s) { return s->SetPos(percent); });
}

int CNetVODEngine::GetPos(int handle, uint32_t* out)
{
    // The read-only getters also go through Control, so they wait their turn behind an operation
    // that is sending.
    return Control(handle, [&](CNetVODSession* s) { return s->GetPos(out); });
}

int CNetVODEngine::Fast(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->Fast(); });
}

int CNetVODEngine::Slow(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->Slow(); });
}

int CNetVODEngine::OneByOne(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->OneByOne(); });
}

int CNetVODEngine::Normal(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->Normal(); });
}

int CNetVODEngine::PlaySound(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->PlaySound(); });
}

int CNetVODEngine::StopSound(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->StopSound(); });
}

int CNetVODEngine::PlaySoundShare(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->PlaySoundShare(); });
}

int CNetVODEngine::StopSoundShare(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->StopSoundShare(); });
}

int CNetVODEngine::SetVolume(int handle, int volume)
{
    return Control(handle, [&](CNetVODSession* s) { return s->SetVolume(volume); });
}

int CNetVODEngine::GetPlayedTime(int handle, int* out)
{
    return Control(handle, [&](CNetVODSession* s) { return s->GetPlayedTime(out); });
}

int CNetVODEngine::GetPlayedFrames(int handle, int* out)
{
    return Control(handle, [&](CNetVODSession* s) { return s->GetPlayedFrames(out); });
}

int CNetVODEngine::GetInfoValue1(int handle, int* out)
{
    return Control(handle, [&](CNetVODSession* s) { return s->GetInfoValue1(out); });
}

int CNetVODEngine::GetInfoValue2(int handle, int* out)
{
    return Control(handle, [&](CNetVODSession* s) { return s->GetInfoValue2(out); });
}

int CNetVODEngine::ThrowBFrameNum(int handle, uint32_t count)
{
    return Control(handle, [&](CNetVODSession* s) { return s->ThrowBFrameNum(count); });
}

int CNetVODEngine::SendControl30122(int handle, int value)
{
    return Control(handle, [&](CNetVODSession* s) { return s->SendControl30122(value); });
}

// The two int arguments are ignored.
int CNetVODEngine::ResetPlayerBuffers(int handle, int, int)
{
    return Control(handle, [&](CNetVODSession* s) { return s->ResetPlayerBuffers(); });
}

int CNetVODEngine::GetTotalLength(int handle, int* out)
{
    return Control(handle, [&](CNetVODSession* s) { return s->GetTotalLength(out); });
}

int CNetVODEngine::SetTime(int handle, const ZXR_TIME* time)
{
    return Control(handle, [&](CNetVODSession* s) { return s->SetTime(time); });
}

int CNetVODEngine::GetTimeTotalLength(int handle, int64_t* out)
{
    return Control(handle, [&](CNetVODSession* s) { return s->GetTimeTotalLength(out); });
}

int CNetVODEngine::SetDataCallBack(int handle, VOD_DATA_CALLBACK callback, void* user)
{
    // Slot 0 belongs to SetDataCallBack and slot 1 to SetDataCallBack2, so a session can hold two
    // independent data callbacks.
    return Control(handle, [&](CNetVODSession* s) { return s->SetDataCallBack(0, callback, user); });
}

int CNetVODEngine::SetDataCallBack2(int handle, VOD_DATA_CALLBACK callback, void* user)
{
    return Control(handle, [&](CNetVODSession* s) { return s->SetDataCallBack(1, callback, user); });
}

int CNetVODEngine::RigisterDrawFun(int handle, VOD_DRAW_CALLBACK callback, void* user)
{
    return Control(handle, [&](CNetVODSession* s) { return s->RigisterDrawFun(callback, user); });
}

int CNetVODEngine::CapturePictureOnDisplay(int handle, const char* fileName)
{
    return Control(handle, [&](CNetVODSession* s) { return s->CapturePictureOnDisplay(fileName); });
}

int CNetVODEngine::GetPlayerPort(int handle, int* out)
{
    return Control(handle, [&](CNetVODSession* s) { return s->GetPlayerPort(out); });
}

int CNetVODEngine::RefreshPlay(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->RefreshPlay(); });
}

int CNetVODEngine::StartSaveFile(int handle, const char* fileName)
{
    return Control(handle, [&](CNetVODSession* s) { return s->StartSaveFile(fileName); });
}

int CNetVODEngine::StopSaveFile(int handle)
{
    return Control(handle, [&](CNetVODSession* s) { return s->StopSaveFile(); });
}

int CNetVODEngine::GetCurrentTime(int handle, ZXR_TIME* out)
{
    return Control(handle, [&](CNetVODSession* s) { return s->GetCurrentTime(out); });
}

int CNetVODEngine::CapturePicture(int handle, const char* fileName)
{
    return Control(handle, [&](CNetVODSession* s) { return s->CapturePicture(fileName); });
}

int CNetVODEngine::QueryByGuid(int handle, const uint8_t* condition, uint8_t* result)
{
    // The fetch waits for a reply on the user's link, which a close of this
    // session cannot cut: it runs after the session is left.
    uint8_t fetch[vodwire::kQueryFetchSize] = {};
    // user remains -1 and fetch remains all zero unless the announce succeeds. The fetch runs only
    // after a successful announce.
    int user = -1;
    if (Control(handle, [&](CNetVODSession* s) { return s->AnnounceQuery(condition, result, fetch, &user); }) != 0)
        return -1;
    // FetchQuery is called through the class because no session is held at this point.
    return CNetVODSession::FetchQuery(user, fetch, result);
}

int CNetVODEngine::SwitchToForward(int handle, const ZXR_TIME* time)
{
    // Both direction switches share SwitchDirection and differ only in the direction constant.
    return Control(handle, [&](CNetVODSession* s) { return s->SwitchDirection(kVODForward, time); });
}

int CNetVODEngine::SwitchToReverse(int handle, const ZXR_TIME* time)
{
    return Control(handle, [&](CNetVODSession* s) { return s->SwitchDirection(kVODReverse, time); });
}
