// A picture view a push-mode device opens towards the client: a picture
// preview runs on that connection once the application's picture-view
// receiver has accepted it. The receiver sets the session's data callback
// (SetPicDataCallBack) with the session index it gets; pictures that come
// before are dropped.
#include <cstring>

#include "log/Log.h"
#include "messcallback/MessCallBack.h"
#include "monitor/PushSessionStarters.h"
#include "screenpic/PicUploadEngine.h"

namespace {

// The message handed to the receiver is 160 bytes: 32 of fields and the
// device's text cut to what is left.
constexpr uint32_t kPicViewMessage = 160;
constexpr uint32_t kPicViewFields = 32;
constexpr uint32_t kPicViewTextMax = kPicViewMessage - kPicViewFields;

void StopPictureView(int session)
{
    CPicUploadEngine* engine = GetPicUploadEngine();
    engine->StopPicUpload(session);
    engine->Fini();
}

} // namespace

uint8_t StartPushedPictureView(const PushPictureViewRequest& r, PushFollowUp* followUp)
{
    CPicUploadEngine* engine = GetPicUploadEngine();
    if (engine->Init() != 0)
        return kPushStatusModuleRefused;
    const int copy = DuplicatePushSocket(r.socket);
    int session = -1;
    if (copy < 0 || engine->StartPicPreviewOnLink(r.userId, &session, copy) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "pushed picture view of user[%d] not started", r.userId);
        ReleasePushSocketCopy(r.socket, copy);
        if (session >= 0)
            engine->StopPicUpload(session);
        engine->Fini();
        return kPushStatusModuleRefused;
    }
    char text[kPicViewTextMax + 1] = {};
    const uint32_t textLength = r.dataLength < kPicViewTextMax ? r.dataLength : kPicViewTextMax;
    if (textLength != 0)
        std::memcpy(text, r.data, textLength);
    ZXR_PIC_VIEW_INFO info{};
    info.lUserID = r.userId;
    std::memcpy(info.dwValue, r.values, sizeof info.dwValue);
    info.lSessionIndex = session;
    info.wValue = r.value;
    info.dwDataLen = textLength;
    info.pData = text;
    CMessCallBack* holder = GetMsgCallBackInstance();
    if (holder == nullptr || holder->ProcessPictureViewCallBack(&info) != 0) {
        *followUp = PushFollowUp{&StopPictureView, session};
        return kPushStatusAppRefused;
    }
    return kPushStatusOk;
}
