// Starters of the sessions a push-mode device opens towards the client, one
// per request kind. The request dispatcher has checked the request's length,
// its user and its peer; a starter initialises its module, starts the
// module's pushed session and reports the answer status: 1 accepted, 33 the
// module could not be initialised or refused the session (the module is
// released again), 4 the application refused it.
//
// Sockets: a session never takes the dispatcher's descriptor. A starter
// hands its engine a duplicate (DuplicatePushSocket) and, when the start
// fails, gives it back with ReleasePushSocketCopy. The dispatcher answers on
// its own descriptor and closes that one in every case; an accepted session
// keeps the connection through its copy.
//
// Status 4: the session runs until the answer is out; the starter fills a
// PushFollowUp that stops it then.
#pragma once

#include <cstdint>

inline constexpr uint8_t kPushStatusOk = 1;
inline constexpr uint8_t kPushStatusRefusedLogon = 3;
inline constexpr uint8_t kPushStatusAppRefused = 4;
inline constexpr uint8_t kPushStatusReconnectOff = 13;
inline constexpr uint8_t kPushStatusBadLength = 14;
inline constexpr uint8_t kPushStatusNoUser = 30;
inline constexpr uint8_t kPushStatusModuleRefused = 33;

// A duplicate of `socket` for a session, or -1.
int DuplicatePushSocket(int socket);
// After a failed start: closes `copy` unless the engine closed it already
// (then its number may belong to someone else by now). `original`, still
// open, tells the two apart.
void ReleasePushSocketCopy(int original, int copy);

// A device may connect back as soon as it has answered the request that
// asked it to, while the start that sent the request is still returning on
// the caller's thread: its slot holds the session, but the session is not
// yet published under its user. A connect-back waits for that (at most
// about two seconds); false when the slot holds no session or it is not
// published in time.
bool WaitForPushSession(int (*userOf)(int), bool (*occupied)(int), int index);

template <class Module>
bool WaitForPushSessionOf(int index)
{
    return WaitForPushSession(
        [](int i) { return Module::GetSessionUser(i); }, [](int i) { return Module::GetSession(i) != nullptr; },
        index);
}

// What the dispatcher runs once its answer is out, when a starter set it:
// stopping a session the application refused (status 4; stopping it before
// would shut the connection under the answer), or letting an accepted
// session send on the connection (nothing of a session may reach the
// device before its answer).
struct PushFollowUp {
    void (*run)(int handle) = nullptr;
    int handle = -1;
    void Run() const
    {
        if (run != nullptr)
            run(handle);
    }
};

// Requests with the plain body: user id and the 16-bit session index the
// module sent to the device in its own push request (a channel for the long
// configuration).
struct PushPlainRequest {
    int32_t userId;
    uint16_t value;
    uint32_t command;
    int socket;
};

uint8_t StartPushedFileSearch(const PushPlainRequest& request);
uint8_t StartPushedLogSearch(const PushPlainRequest& request);
uint8_t StartPushedSerial(const PushPlainRequest& request);
uint8_t StartPushedFormat(const PushPlainRequest& request);
// `resume` out: true when the upgrade resumes (answer byte 1), else 2.
uint8_t StartPushedUpgrade(const PushPlainRequest& request, bool* resume, PushFollowUp* followUp);
uint8_t StartPushedLongConfig(const PushPlainRequest& request);

// The alarm channel the device opens; the application's alarm set-up
// receiver decides between 1 and 4.
uint8_t StartPushedAlarm(int32_t userId, uint32_t command, int socket, PushFollowUp* followUp);

struct PushVoiceRequest {
    int32_t userId;
    uint32_t command;
    uint8_t channel;
    uint8_t value;  // content byte 8
    int socket;
};
uint8_t StartPushedVoice(const PushVoiceRequest& request, PushFollowUp* followUp);

// Playback by file (0x30101) or by time (0x30102): `content` holds the
// request's content, already checked against the layout of its command.
struct PushPlaybackRequest {
    int32_t userId;
    uint32_t command;
    uint8_t typeByte;
    const uint8_t* content;
    uint32_t length;
    int socket;
};
uint8_t StartPushedPlayback(const PushPlaybackRequest& request, PushFollowUp* followUp);

struct PushPictureViewRequest {
    int32_t userId;
    uint16_t value;
    uint32_t values[4];
    const uint8_t* data;
    uint32_t dataLength;
    int socket;
};
uint8_t StartPushedPictureView(const PushPictureViewRequest& request, PushFollowUp* followUp);

// A live preview the device opened (0x30000 TCP, 0x30001 UDP). Started by the
// preview module; *handle gets the session index the answer carries.
struct PushPreviewRequest {
    int32_t userId;
    uint32_t command;
    uint16_t channel;
    uint8_t streamType;
    uint8_t reconnect;
    uint16_t handle;      // the handle to resume when reconnecting
    uint16_t udpPort;
    uint8_t qos;
    uint8_t pushCommand;
    uint32_t key;
    const uint8_t* header;
    uint32_t headerLength;  // 1..100
    int socket;
};
// Status 4 leaves the session running with *handle set, so that the answer
// can still go out on the connection; the dispatcher then stops it with
// StopPushedPreview.
uint8_t StartPushedPreview(const PushPreviewRequest& request, int* handle);
void StopPushedPreview(int handle);
