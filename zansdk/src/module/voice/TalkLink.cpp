/*
 * Opens, probes and closes a device talk link for the talk and broadcast sessions.
 * QueryAudioStreamType asks the device which coding a voice channel uses. OpenTalkLink opens a
 * command connection and publishes its id in the caller's atomic. Unless the socket was attached,
 * it then sends the talk command with the channel and retries after a re-logon. CloseTalkLink
 * swaps the id to -1, so only one caller stops a given link.
 */
#include "voice/TalkLink.h"

#include "ZANSDK.h"
#include "globalctrl/SdkError.h"
#include "link/CommandTable.h"
#include "link/ProtocolWire.h"
#include "login/CommandWithUser.h"
#include "login/Logonoff.h"
#include "login/UserCtrl.h"
#include "voice/VoicePacket.h"
#include "voice/VoiceTalk.h"

uint8_t QueryAudioStreamType(int userId, int32_t voiceChannel)
{
    uint8_t body[kAudioTypeQueryBody] = {};
    linkwire::PutBe32(body, uint32_t(voiceChannel));
    uint8_t answer[kAudioTypeAnswer] = {};
    uint32_t received = 0;
    // A failed query or an empty answer falls back to the wide-band coding.
    if (SendCommandWithUser(userId, kCmdAudioTypeQuery, body, sizeof body, 0, answer, sizeof answer, &received) != 0 ||
        received < 1)
        return AUDIO_STREAM_G7221;
    return NormalizeAudioStreamType(answer[0]);
}

int OpenTalkLink(int userId, uint32_t talkCommand, int32_t voiceChannel, bool attached, int socket,
                 RecvDataCallBack callback, void* user, std::atomic<int>& linkId, uint32_t* refusedStatus)
{
    UserCtrl* users = GetUserCtrl();
    // The parameters are rebuilt on each pass because a re-logon can change the device user id and
    // version.
    for (int relogons = 0;; ++relogons) {
        LinkParam param = {};
        param.command = talkCommand;
        param.deviceUserId = uint32_t(users->GetDeviceUserID(userId));
        param.deviceVersion = users->GetDeviceVersion(userId);
        param.clientVersion = kVoiceTalkClientVersion;
        users->GetDeviceAddr(userId, &param.deviceAddr);
        if (attached) {
            param.socket = socket;
            param.attach = 1;
        }
        uint32_t id = 0;
        if (OpenCommandConnection(&param, callback, user, &id) != 0)
            return -1;
        // The id is published before the talk command goes out, so a concurrent CloseTalkLink can
        // already close this link.
        linkId = int(id);
        if (attached)
            return 0;
        uint8_t channel[4];
        linkwire::PutBe32(channel, uint32_t(voiceChannel));
        SendBuffer payload = {reinterpret_cast<char*>(channel), sizeof channel};
        char reply[64] = {};
        CommandRecvParam recv = {};
        recv.buffer = reply;
        recv.bufferSize = sizeof reply;
        if (SendCommandWithRecv(int(id), talkCommand, &payload, &recv) == 0)
            return 0;
        // The error is saved before CloseTalkLink can overwrite it, then restored before returning
        // -2.
        const uint32_t error = sdkerror::LastError();
        CloseTalkLink(linkId);
        // Retries only when the device no longer knows the user, the re-logon limit is not
        // reached, and the re-logon succeeds.
        if (recv.status == kStatusNoSuchUser && relogons < kMaxCommandReLogons && ReLogonDevice(userId) == 0)
            continue;
        if (refusedStatus != nullptr)
            *refusedStatus = recv.status;
        sdkerror::SetError(error);
        return -2;
    }
}

void CloseTalkLink(std::atomic<int>& linkId)
{
    // The exchange lets only one of several callers see the live id and close it.
    const int link = linkId.exchange(-1);
    if (link != -1) {
        StopCommandConnection(link);
        CloseCommandConnection(link);
    }
}
