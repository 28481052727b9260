/*
 * Handles the requests a push-mode device sends to the listen server. DispatchPushedRequest checks
 * the 20-byte header, reads the big-endian command at byte 8 and routes each request to a handler
 * for its family. Logon adds the device as a user, asks the application's register callback for
 * heart parameters, starts the heart link on the socket and answers with a 28-byte body. Session
 * handlers parse their content, check the requester with CheckRequester, call a starter from
 * PushSessionStarters, answer, close the descriptor, and only then run any PushFollowUp the
 * starter set.
 */
#include "monitor/PushedRequests.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "halvex/HalvexEngine.h"
#include "link/ProtocolWire.h"
#include "link/MonitorServer.h"
#include "log/Log.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "monitor/PushSessionStarters.h"
#include "protocol/LoginEncoding.h"
#include "ByteOrder.h"

namespace {

using linkwire::PutBe32;

// Every request and answer begins with a 20-byte header; content follows it, and an answer's
// content length sits in header bytes 16..19.
constexpr uint32_t kHeader = 20;
constexpr uint32_t kLogonContent = 152;
constexpr uint32_t kLogonAnswerBody = 28;
constexpr uint32_t kPreviewContent = 28;
constexpr uint32_t kPreviewHeaderMax = 100;
// By-file playback needs 120 fixed bytes, which hold a 16-bit name length at offset 116; by-time
// needs 68, or 84 when the type byte is above 1.
constexpr uint32_t kPlaybackByFileFixed = 120;
constexpr uint32_t kPlaybackByTimeFixed = 68;
constexpr uint32_t kPictureViewFixed = 48;

using byteorder::GetBe16;
using byteorder::GetBe32;
using byteorder::PutBe16;

// How the answer's flag byte is formed.
enum class Flags { Set, Or };

// Answers on the request's socket: its header with byte 4 = 1 (or kept),
// byte 5 = 20, byte 6 = the status, byte 7 = 0x80 or with bit 7 set, and
// `content` behind it.
void Answer(int socket, const uint8_t* header, uint8_t status, Flags flags, const uint8_t* content = nullptr,
            uint32_t contentLength = 0, bool keepType = false)
{
    // Room for the header plus at most 32 content bytes, so contentLength must not exceed 32; the
    // largest caller is the 28-byte logon body.
    uint8_t answer[kHeader + 32] = {};
    std::memcpy(answer, header, kHeader);
    if (!keepType)
        answer[4] = 1;
    answer[5] = uint8_t(kHeader);
    answer[6] = status;
    // Set gives exactly 0x80; Or keeps the request's bits and adds bit 7, so a request byte of
    // 0x05 is answered with 0x85.
    answer[7] = flags == Flags::Set ? 0x80 : uint8_t(header[7] | 0x80);
    PutBe32(answer + 16, contentLength);
    if (contentLength != 0)
        std::memcpy(answer + kHeader, content, contentLength);
    const size_t total = kHeader + contentLength;
    size_t sent = 0;
    // send may write only part of the buffer, so it loops; on an error or a closed peer it stops
    // without retrying, and the caller closes the socket anyway.
    while (sent < total) {
        // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the process.
        const ssize_t n = send(socket, answer + sent, total - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
}

void CloseSocket(int socket)
{
    if (socket >= 0)
        close(socket);
}

// Whether a pushed request for `userId` may come from `peer`: a push-mode
// user's heart link must come from the same host, a plain user's device
// address must be that host. The user id in a request is the device's own
// word and proves nothing by itself.
bool PeerMayAct(int32_t userId, const LUX_ADDR_T* peer)
{
    UserCtrl* uc = GetUserCtrl();
    if (uc->CheckUserIndex(userId) != 0 || peer == nullptr)
        return false;
    UserDeviceInfo dev{};
    if (uc->GetDeviceInfo(userId, &dev) != 0)
        return false;
    LUX_ADDR_T known{};
    // For a push user the known address is the peer of its heart link, found through userParam,
    // which ProcessLogon sets to the heart handle; any failed lookup denies the request.
    if (dev.pushFlag != 0) {
        if (GetHalvexEngine()->GetPeerAddress(dev.userParam, &known) != 0)
            return false;
    } else if (uc->GetDeviceAddr(userId, &known) != 0) {
        return false;
    }
    return SameHost(known, *peer);
}

// Common start of every session request: the user must be logged in and
// the request must come from that user's device. The status to answer, or 1.
uint8_t CheckRequester(int32_t userId, const LUX_ADDR_T* peer)
{
    if (GetUserCtrl()->CheckUserIndex(userId) != 0)
        return kPushStatusNoUser;
    // Both failures answer 30, so a device cannot tell an unknown user from a wrong host.
    if (!PeerMayAct(userId, peer)) {
        SDK_LOG(LOG_LEVEL_ERR, "pushed request for user[%d] from a host that is not that device's", userId);
        return kPushStatusNoUser;
    }
    return kPushStatusOk;
}

// ---- push-device logon -----------------------------------------------------

uint8_t CheckHeartParam(uint16_t* heartbeat, uint8_t* overtimes)
{
    // Zero passes this check (0 % 5 == 0) and takes the default of 15; for example 7 or 185 is
    // refused with 33, while 20 is kept. Any overtimes value passes, and 0 becomes 3.
    if (*heartbeat % 5 != 0 || *heartbeat > 180) {
        GetGlobalCtrl()->SetLastError(ZAN_ERR_PARAMETER);
        SDK_LOG(LOG_LEVEL_ERR, "push--TackleHeartParam failed, byOvertimes = %d, wHeartbeatTime = %d", *overtimes,
                *heartbeat);
        return kPushStatusModuleRefused;
    }
    if (*heartbeat == 0)
        *heartbeat = 15;
    if (*overtimes == 0)
        *overtimes = 3;
    return kPushStatusOk;
}

void ProcessLogon(const uint8_t* header, const uint8_t* content, uint32_t length, int socket)
{
    // Content shorter than 152 bytes gets status 14 with no body, and the socket is closed.
    if (length < kLogonContent) {
        Answer(socket, header, kPushStatusBadLength, Flags::Or);
        CloseSocket(socket);
        return;
    }
    uint8_t password[16];
    // The encrypted password is at content bytes 40..55; if decryption fails the buffer is zeroed
    // and logon goes on.
    if (BlockDecrypt16(content + 40, 16, password, sizeof password, nullptr) != 0)
        std::memset(password, 0, sizeof password);
    // 33 bytes, so the 32-byte id copied from content+8 is always terminated for the log lines.
    char deviceId[33] = {};
    std::memcpy(deviceId, content + 8, 32);
    SDK_LOG(LOG_LEVEL_INF, "push-device start logon,deviceid = [%s]", deviceId);

    UserInfo info{};
    info.deviceUserId = int32_t(GetBe32(content + 4));
    char address[16];
    std::snprintf(address, sizeof address, "%u.%u.%u.%u", content[115], content[114], content[113], content[112]);
    LUX_MakeAddrByString(LUX_AF_INET, address, 0, &info.deviceAddr);
    std::memcpy(info.userName, content + 8, 32);
    std::memcpy(info.password, password, 16);
    info.deviceVersion = GetBe32(content + 140);
    std::memcpy(info.streamKey, kPlainStreamKey, sizeof info.streamKey);
    std::memcpy(info.deviceInfo.serialNumber, content + 56, 48);
    // The device type keeps only the low 16 bits of the 32-bit word at offset 136.
    info.deviceInfo.devType = uint16_t(GetBe32(content + 136));
    info.deviceInfo.listenByte = content[144];  // the time-out class of the heart link
    info.deviceInfo.dvrType = content[145];
    info.deviceInfo.socket = socket;
    info.deviceInfo.pushFlag = 1;
    // Clears the local copy once it is in info; reg is cleared the same way further down.
    std::memset(password, 0, sizeof password);

    CMessCallBack* holder = GetMsgCallBackInstance();
    UserCtrl* uc = GetUserCtrl();
    // A device that logs on again while its old login lives: the application
    // hears that the old one is gone.
    for (int user = 0; user < kMaxUsers; ++user) {
        UserInfo old{};
        if (uc->GetUserInfo(user, &old) != 0)
            continue;
        if (std::strncmp(old.userName, info.userName, 32) != 0 ||
            std::memcmp(old.deviceInfo.serialNumber, info.deviceInfo.serialNumber, 48) != 0)
            continue;
        SDK_LOG(LOG_LEVEL_INF, "push-RegMessageCallBack logon[%d]!", user);
        ZXR_REGISTER_MESSAGE notice{};
        std::memcpy(notice.sDeviceID, old.userName, sizeof notice.sDeviceID);
        std::memcpy(notice.sPassword, old.password, sizeof notice.sPassword);
        std::memcpy(notice.sSerialNumber, old.deviceInfo.serialNumber, sizeof notice.sSerialNumber);
        notice.dwDeviceValue = old.deviceInfo.devType;
        notice.byLogon = 0;
        notice.byTimeoutClass = old.deviceInfo.listenByte;
        if (holder != nullptr)
            holder->ProcessRegMessCallBack(user, &notice, nullptr);
        break;
    }

    int user = -1;
    uint8_t status = kPushStatusOk;
    uint16_t heartbeat = 0;
    uint8_t overtimes = 0;
    // On failure user is reset to -1, so the cleanup below does not delete a slot this call never
    // added.
    if (uc->AddUser(&info, &user) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "push--AddUser failed, nUserId = %d", user);
        status = kPushStatusModuleRefused;
        user = -1;
    }
    if (status == kPushStatusOk) {
        ZXR_REGISTER_MESSAGE reg{};
        std::memcpy(reg.sDeviceID, info.userName, sizeof reg.sDeviceID);
        std::memcpy(reg.sPassword, info.password, sizeof reg.sPassword);
        std::memcpy(reg.sSerialNumber, info.deviceInfo.serialNumber, sizeof reg.sSerialNumber);
        reg.dwDeviceValue = info.deviceInfo.devType;
        reg.byLogon = 1;
        reg.byTimeoutClass = info.deviceInfo.listenByte;
        ZXR_REGISTER_ANSWER out{};
        SDK_LOG(LOG_LEVEL_INF, "push-RegMessageCallBack logon[%d]deviceid[%s]!", user, deviceId);
        // A missing message callback counts as a refusal, the same as a callback that returns
        // non-zero: status 3.
        if (holder == nullptr || holder->ProcessRegMessCallBack(user, &reg, &out) != 0) {
            status = kPushStatusRefusedLogon;
        } else {
            heartbeat = out.wHeartbeatTime;
            overtimes = out.byOvertimes;
            status = CheckHeartParam(&heartbeat, &overtimes);
        }
        std::memset(&reg, 0, sizeof reg);
    }
    if (status == kPushStatusOk) {
        CHalvexEngine* engine = GetHalvexEngine();
        if (engine->HalvexInit() != 0) {
            SDK_LOG(LOG_LEVEL_ERR, "push--HalvexInit failed, nUserId = %d", user);
            status = kPushStatusModuleRefused;
        } else {
            int handle = -1;
            if (engine->StartHalvexWork(user, &handle, socket, heartbeat, overtimes) != 0) {
                SDK_LOG(LOG_LEVEL_ERR, "push--StartHalvexWork failed, nUserId = %d, nHalvexHandle[%d]", user, handle);
                // The engine was initialised just above, so it is finished again when this user's
                // heart work fails to start.
                engine->Fini();
                status = kPushStatusModuleRefused;
            } else {
                // Stores the heart handle as the user's parameter; PeerMayAct later uses it to
                // find the heart link's peer.
                uc->SetUserParam(user, handle);
            }
        }
    }

    // A failed logon answers zero heart parameters whatever the callback returned.
    if (status != kPushStatusOk) {
        heartbeat = 0;
        overtimes = 0;
    }
    // Body layout: length 28 at 0, 1 at byte 2, the user id at 4 (0xFFFFFFFF on failure), the
    // client version at 8, the heartbeat at 12, overtimes at 14, and zeros elsewhere.
    uint8_t body[kLogonAnswerBody] = {};
    PutBe16(body, uint16_t(kLogonAnswerBody));
    body[2] = 1;
    PutBe32(body + 4, uint32_t(status == kPushStatusOk ? user : -1));
    PutBe32(body + 8, kHeartLinkClientVersion);
    PutBe16(body + 12, heartbeat);
    body[14] = overtimes;
    Answer(socket, header, status, Flags::Or, body, sizeof body);
    SDK_LOG(LOG_LEVEL_INF, "push---device logon nRet = %d, status = %d,         nUserId[%d],deviceid = %s",
            status == kPushStatusOk ? 0 : -1, status, user, deviceId);
    // On success the socket is not closed here, because the heart link was started on it.
    if (status != kPushStatusOk) {
        // The heart link never took the socket over. The user goes first, so
        // that a device that sees its connection closed finds no trace left.
        if (user >= 0)
            uc->DelUser(user);
        CloseSocket(socket);
        return;
    }
    // Only a successful logon reaches this point: the application gets the push-logon exception
    // and the last error is cleared.
    SendExceptionMessage(ZAN_EXCEPTION_PUSH_LOGON, user, 0);
    GetGlobalCtrl()->SetLastError(ZAN_ERR_NOERROR);
}

// ---- session requests ------------------------------------------------------

// Answers and closes the dispatcher's descriptor: an accepted session works
// on a copy of its own, so the connection stays open for it. What must wait
// for the answer (stopping a refused session, letting an accepted one
// send) runs only now.
void FinishSession(int socket, const uint8_t* header, uint8_t status, Flags flags, const uint8_t* content = nullptr,
                   uint32_t contentLength = 0, bool keepType = false, const PushFollowUp* followUp = nullptr)
{
    // The order matters: answer first, then close, then the follow-up, so a session stopped or
    // released by the follow-up cannot interfere with the answer.
    Answer(socket, header, status, flags, content, contentLength, keepType);
    CloseSocket(socket);
    if (followUp != nullptr)
        followUp->Run();
}

void ProcessPlain(uint32_t command, const uint8_t* header, const uint8_t* content, uint32_t length,
                  const LUX_ADDR_T* peer, int socket)
{
    // These five commands answer with a flag byte of exactly 0x80; the other plain commands set
    // bit 7 in the request's own byte.
    const bool setFlags = command == 0x30600 || command == 0x30E00 || command == 0x111000 || command == 0x111001 ||
                          command == 0x30B00;
    const Flags flags = setFlags ? Flags::Set : Flags::Or;
    const bool upgrade = command == 0x30B00;
    // Only an upgrade answer carries content: 4 bytes whose first byte is 2 unless the starter
    // reports a resume. The other commands answer with an empty body.
    uint8_t upgradeAnswer[4] = {2, 0, 0, 0};
    const uint32_t answerLength = upgrade ? 4 : 0;
    // Six bytes hold the 32-bit user id and the 16-bit session index.
    if (length < 6) {
        FinishSession(socket, header, kPushStatusBadLength, flags, upgradeAnswer, answerLength);
        return;
    }
    PushPlainRequest request{int32_t(GetBe32(content)), GetBe16(content + 4), command, socket};
    PushFollowUp followUp;
    uint8_t status = CheckRequester(request.userId, peer);
    if (status == kPushStatusOk) {
        switch (command) {
        case 0x30100:
        case 0x90413:
        case 0x111040:
            status = StartPushedFileSearch(request);
            break;
        case 0x30E00:
        case 0x111000:
        case 0x111001:
            status = StartPushedLogSearch(request);
            break;
        case 0x30600: status = StartPushedSerial(request); break;
        case 0x30C00: status = StartPushedFormat(request); break;
        case 0x30B00: {
            bool resume = false;
            status = StartPushedUpgrade(request, &resume, &followUp);
            upgradeAnswer[0] = resume ? 1 : 2;
            break;
        }
        // Reached by 0x1118A5 and 0x11601E, the other commands the dispatcher sends here, which
        // start the long configuration.
        default: status = StartPushedLongConfig(request); break;
        }
    }
    // Refused and failed requests are answered and closed the same way; followUp does nothing
    // unless a starter filled it.
    FinishSession(socket, header, status, flags, upgradeAnswer, answerLength, false, &followUp);
    const int result = status == kPushStatusOk ? 0 : -1;
    switch (command) {
    case 0x30100:
    case 0x90413:
    case 0x111040: SDK_LOG(LOG_LEVEL_DBG, "2010-11-04*File search finish : %d!", result); break;
    case 0x30E00:
    case 0x111000:
    case 0x111001: SDK_LOG(LOG_LEVEL_DBG, "ProcessLogSearchQuest out nRet[%d]", result); break;
    case 0x30600: SDK_LOG(LOG_LEVEL_DBG, "ProcessSerialQuest out nRet[%d]", result); break;
    case 0x30C00: SDK_LOG(LOG_LEVEL_DBG, "ProcessFormatQuest out nRet[%d]", result); break;
    case 0x30B00: SDK_LOG(LOG_LEVEL_DBG, "ProcessUpgradeQuest out nRet[%d]", result); break;
    default: SDK_LOG(LOG_LEVEL_DBG, "pushed request[%#x] out nRet[%d]", command, result); break;
    }
}

void ProcessPreview(uint32_t command, const uint8_t* header, const uint8_t* content, uint32_t length,
                    const LUX_ADDR_T* peer, int socket)
{
    // A preview answer always carries 4 bytes with the big-endian session index, 0xFFFF when there
    // is none.
    uint8_t indexAnswer[4] = {};
    if (length < kPreviewContent) {
        FinishSession(socket, header, kPushStatusBadLength, Flags::Or, indexAnswer, 4);
        return;
    }
    PushPreviewRequest request{};
    // Content layout: user at 4, channel at 8, stream type 10, reconnect 11, handle 12, UDP port
    // 14, qos 16, push command 17, key 20, header length 24, and header bytes from 28.
    request.userId = int32_t(GetBe32(content + 4));
    request.command = command;
    request.channel = GetBe16(content + 8);
    request.streamType = content[10];
    request.reconnect = content[11];
    request.handle = GetBe16(content + 12);
    request.udpPort = GetBe16(content + 14);
    request.qos = content[16];
    request.pushCommand = content[17];
    request.key = GetBe32(content + 20);
    request.headerLength = GetBe16(content + 24);
    request.header = content + kPreviewContent;
    request.socket = socket;
    // The header must be 1..100 bytes long and fit in the content; with 60 content bytes, for
    // example, at most 32 header bytes are allowed.
    if (request.headerLength == 0 || request.headerLength > kPreviewHeaderMax ||
        kPreviewContent + request.headerLength > length) {
        FinishSession(socket, header, kPushStatusBadLength, Flags::Or, indexAnswer, 4);
        return;
    }
    uint8_t status = CheckRequester(request.userId, peer);
    // A reconnect echoes the requested handle in the answer even when it is refused; a fresh
    // request answers 0xFFFF unless the starter sets a handle.
    int handle = request.reconnect != 0 ? request.handle : -1;
    if (status == kPushStatusOk) {
        uint32_t reconnectOn = 0;
        GetGlobalCtrl()->GetReconnect(&reconnectOn, nullptr);
        // A reconnect is refused with 13 while reconnection is switched off globally; a fresh
        // preview is not affected.
        if (request.reconnect != 0 && reconnectOn == 0)
            status = kPushStatusReconnectOff;
        else
            status = StartPushedPreview(request, &handle);
    }
    PutBe16(indexAnswer, uint16_t(handle < 0 ? 0xFFFF : handle));
    SDK_LOG(LOG_LEVEL_DBG, "2010-11-10 bReconnect: %d, nIndex = %d,status = %d!", request.reconnect, handle, status);
    // The session works on a descriptor of its own; this one is closed in
    // every case, a refused reconnect included.
    Answer(socket, header, status, Flags::Or, indexAnswer, 4);
    CloseSocket(socket);
    // Status 4 leaves the session running with its handle, so it is stopped only once the answer
    // has gone out.
    if (status == kPushStatusAppRefused)
        StopPushedPreview(handle);
}

void ProcessPlayback(uint32_t command, const uint8_t* header, const uint8_t* content, uint32_t length,
                     const LUX_ADDR_T* peer, int socket)
{
    // Playback answers keep the request's byte 4 (keepType) and carry no content; a type byte
    // above 1 adds 4 bytes to a by-file request and raises a by-time request to 84 bytes.
    const uint8_t typeByte = header[4];
    uint32_t need = 0;
    if (command == 0x30101) {
        if (length < kPlaybackByFileFixed) {
            FinishSession(socket, header, kPushStatusBadLength, Flags::Or, nullptr, 0, true);
            return;
        }
        // For example, a name length of 40 with type byte 2 gives need = 120 + 40 + 4 = 164. A
        // length above 100 is refused before the sum is formed.
        const uint32_t n = GetBe16(content + 116);
        if (n > 100) {
            FinishSession(socket, header, kPushStatusBadLength, Flags::Or, nullptr, 0, true);
            return;
        }
        need = kPlaybackByFileFixed + n + (typeByte > 1 ? 4 : 0);
    } else {
        need = typeByte > 1 ? 84 : kPlaybackByTimeFixed;
    }
    if (length < need) {
        FinishSession(socket, header, kPushStatusBadLength, Flags::Or, nullptr, 0, true);
        return;
    }
    // The starter gets the whole content and its length and reads the fields by the command's
    // layout.
    PushPlaybackRequest request{int32_t(GetBe32(content)), command, typeByte, content, length, socket};
    uint8_t status = CheckRequester(request.userId, peer);
    PushFollowUp followUp;
    if (status == kPushStatusOk)
        status = StartPushedPlayback(request, &followUp);
    FinishSession(socket, header, status, Flags::Or, nullptr, 0, true, &followUp);
    SDK_LOG(LOG_LEVEL_DBG, "ProcessPlayBackQuest out nRet[%d]", status == kPushStatusOk ? 0 : -1);
}

void ProcessAlarm(uint32_t command, const uint8_t* header, const uint8_t* content, uint32_t length,
                  const LUX_ADDR_T* peer, int socket)
{
    // An alarm request only needs the user id; all of its answers use a flag byte of 0x80.
    if (length < 4) {
        FinishSession(socket, header, kPushStatusBadLength, Flags::Set);
        return;
    }
    const int32_t userId = int32_t(GetBe32(content));
    uint8_t status = CheckRequester(userId, peer);
    PushFollowUp followUp;
    if (status == kPushStatusOk)
        status = StartPushedAlarm(userId, command, socket, &followUp);
    FinishSession(socket, header, status, Flags::Set, nullptr, 0, false, &followUp);
    SDK_LOG(LOG_LEVEL_DBG, "ProcessAlarmSetupQuest out nRet[%d]", status == kPushStatusOk ? 0 : -1);
}

void ProcessVoice(uint32_t command, const uint8_t* header, const uint8_t* content, uint32_t length,
                  const LUX_ADDR_T* peer, int socket)
{
    // Nine bytes: user id, channel at byte 4, and the value at byte 8.
    if (length < 9) {
        FinishSession(socket, header, kPushStatusBadLength, Flags::Or);
        return;
    }
    PushVoiceRequest request{int32_t(GetBe32(content)), command, content[4], content[8], socket};
    uint8_t status = CheckRequester(request.userId, peer);
    PushFollowUp followUp;
    if (status == kPushStatusOk)
        status = StartPushedVoice(request, &followUp);
    FinishSession(socket, header, status, Flags::Or, nullptr, 0, false, &followUp);
    SDK_LOG(LOG_LEVEL_DBG, "ProcessVoiceQuest out nRet[%d]", status == kPushStatusOk ? 0 : -1);
}

void ProcessPictureView(const uint8_t* header, const uint8_t* content, uint32_t length, const LUX_ADDR_T* peer,
                        int socket)
{
    // Forty-eight fixed bytes: user at 4, value at 8, four words at 12..27, and the data length at
    // 44.
    if (length < kPictureViewFixed) {
        FinishSession(socket, header, kPushStatusBadLength, Flags::Set);
        return;
    }
    PushPictureViewRequest request{};
    request.userId = int32_t(GetBe32(content + 4));
    request.value = GetBe16(content + 8);
    for (int i = 0; i < 4; ++i)
        request.values[i] = GetBe32(content + 12 + 4 * i);
    request.dataLength = GetBe32(content + 44);
    // The sum is done in 64 bits so a huge length cannot wrap; 0xFFFFFFF0 + 48 would wrap to 32 in
    // 32 bits and pass the check.
    if (uint64_t(kPictureViewFixed) + request.dataLength > length) {
        FinishSession(socket, header, kPushStatusBadLength, Flags::Set);
        return;
    }
    request.data = content + kPictureViewFixed;
    request.socket = socket;
    uint8_t status = CheckRequester(request.userId, peer);
    PushFollowUp followUp;
    if (status == kPushStatusOk)
        status = StartPushedPictureView(request, &followUp);
    FinishSession(socket, header, status, Flags::Set, nullptr, 0, false, &followUp);
    SDK_LOG(LOG_LEVEL_DBG, "ProcessPicViewQuest out nRet[%d]", status == kPushStatusOk ? 0 : -1);
}

} // namespace

void DispatchPushedRequest(LUX_ADDR_T* peer, char* data, uint32_t length, int socket)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // The listen server hands over only whole requests with a checked
    // header; this guard keeps the dispatcher safe on its own.
    if (bytes == nullptr || length < kHeader || std::memcmp(bytes, linkwire::kPushMagic, 4) != 0 ||
        bytes[5] < kHeader || bytes[5] > linkwire::kPushHeaderMax || length - kHeader > kMonitorPushLimit) {
        CloseSocket(socket);
        return;
    }
    // The command is the big-endian word at header bytes 8..11; content is always taken from byte
    // 20 onward.
    const uint32_t command = GetBe32(bytes + 8);
    const uint8_t* content = bytes + kHeader;
    const uint32_t contentLength = length - kHeader;
    switch (command) {
    // Both logon commands skip CheckRequester, since the device does not yet have a user to check
    // against.
    case 0x10000:
    case 0x10010:
        ProcessLogon(bytes, content, contentLength, socket);
        return;
    case 0x30000:
    case 0x30001:
        ProcessPreview(command, bytes, content, contentLength, peer, socket);
        return;
    case 0x30100:
    case 0x90413:
    case 0x111040:
    case 0x30600:
    case 0x30B00:
    case 0x30C00:
    case 0x30E00:
    case 0x111000:
    case 0x111001:
    case 0x1118A5:
    case 0x11601E:
        ProcessPlain(command, bytes, content, contentLength, peer, socket);
        return;
    case 0x30101:
    case 0x30102:
        ProcessPlayback(command, bytes, content, contentLength, peer, socket);
        return;
    case 0x30400:
    case 0x111020:
        ProcessAlarm(command, bytes, content, contentLength, peer, socket);
        return;
    case 0x30500:
    case 0x111030:
        ProcessVoice(command, bytes, content, contentLength, peer, socket);
        return;
    case 0x1119D0:
        ProcessPictureView(bytes, content, contentLength, peer, socket);
        return;
    default:
        // Nobody would own the connection: close it unanswered.
        SDK_LOG(LOG_LEVEL_ERR, "pushed request with unknown command[%#x] dropped", command);
        CloseSocket(socket);
        return;
    }
}
