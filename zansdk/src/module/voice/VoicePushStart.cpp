// A talk a push-mode device opens towards the client: the talk session runs
// on that connection, with the coding the device names, once the
// application's push-voice receiver has accepted it.
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "messcallback/MessCallBack.h"
#include "monitor/PushSessionStarters.h"
#include "voice/VoiceTalk.h"

namespace {

void StopRefusedTalk(int handle)
{
    CVoiceTalkEngine* engine = GetVoiceTalkEngine();
    engine->StopVoiceCom(handle);
    engine->Fini();
}

} // namespace

uint8_t StartPushedVoice(const PushVoiceRequest& r, PushFollowUp* followUp)
{
    CVoiceTalkEngine* engine = GetVoiceTalkEngine();
    if (engine->Init() != 0)
        return kPushStatusModuleRefused;
    uint8_t options[kLocalOptionsSize] = {};
    GetGlobalCtrl()->GetLocalOptions(options);
    VOICE_TALK_START_PARAM param{};
    param.userId = r.userId;
    // Byte 1 of the local options 0: the library captures and plays itself.
    param.localAudio = options[1] == 0 ? 1 : 0;
    param.talkCommand = r.command;
    param.voiceChannel = r.channel;
    param.streamType = r.value;
    param.attached = 1;
    // Captured or fed audio must not reach the device before the answer.
    param.holdSend = 1;
    param.socket = DuplicatePushSocket(r.socket);
    int handle = -1;
    if (param.socket < 0 || engine->StartVoiceCom(&param, &handle) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "pushed talk of user[%d] stream type[%d] not started", r.userId, int(r.value));
        ReleasePushSocketCopy(r.socket, param.socket);
        engine->Fini();
        return kPushStatusModuleRefused;
    }
    CMessCallBack* holder = GetMsgCallBackInstance();
    if (holder == nullptr || holder->ProcessPushVoiceCallBack(r.userId, handle, r.channel, r.value) != 0) {
        *followUp = PushFollowUp{&StopRefusedTalk, handle};
        return kPushStatusAppRefused;
    }
    *followUp = PushFollowUp{[](int h) { GetVoiceTalkEngine()->ReleasePushedSend(h); }, handle};
    return kPushStatusOk;
}
