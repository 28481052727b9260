// What the upgrade, format and serial sessions share: byte order helpers,
// reading their files, opening their links, the receive time-out of those
// links with its test hook, the hooks of their other fixed waits, and the
// engine's start, attach and read of a session.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "ZANSDK.h"
#include "ByteOrder.h"
#include "halvex/scope_exit.h"
#include "login/DeviceLink.h"
#include "login/UserCtrl.h"
#include "lux.h"

namespace transfer {

using byteorder::GetBe16;
using byteorder::GetBe32;
using byteorder::GetLe32;
using byteorder::PutBe16;
using byteorder::PutBe32;

inline constexpr uint32_t kClientVersion = 0x04012E05;
inline constexpr uint32_t kSessionThreadStack = 256 * 1024;

// 5000 ms on a LAN, 15000 ms on a WAN, or the test hook's value.
uint32_t LinkRecvTimeout();
// Time-outs in a row that end a link: the link timeout divided by the
// receive time-out, or the test hook's value.
uint32_t LinkTimeoutLimit(uint32_t recvTimeout);
bool IsWan();
uint32_t LastError();
void SetError(uint32_t code);

// The opening of a session's link: its id kept in `linkId` (closed and set
// back to -1 when the command fails), the receive time-out of transfer
// links given to it at once, the device's answer read into a 64-byte
// buffer of its own.
struct LinkOpen : DeviceLinkOpen {
    LinkOpen(int user, uint32_t cmd, RecvDataCallBack onData, void* self, std::atomic<int>& linkId);
    LinkOpen(const LinkOpen&) = delete;
    LinkOpen& operator=(const LinkOpen&) = delete;
    uint8_t answer[64] = {};
};

// Gives an open link the receive time-out of transfer links; returns the
// count of time-outs in a row that ends it.
uint32_t ArmLinkTimeout(int id);
// The same with the count that ends the link stored in `limit`, then the
// count so far cleared and the link's receive thread resumed: both are in
// place before that thread can count.
void StartLinkReceive(int id, uint32_t& timeouts, uint32_t& limit);

// Starts a session's send thread (`entry` with `self`) and counts its link
// under `moduleId`; when no thread starts, the link is closed and the error
// is 41. 0, or -1.
int StartSendThread(uint32_t (*entry)(void*), void* self, const char* what, int index, LUX_THREAD_T& thread,
                    std::atomic<int>& linkId, int moduleId, int user, bool& counted);

// The stop of a session's link: the link shut down first, so a send
// blocked on it ends; the semaphores in `wake` posted and the send thread
// (if any) joined; the link closed; the user's link count of `moduleId`
// given back when the session had raised it.
void StopSessionLink(std::atomic<int>& linkId, std::initializer_list<LUX_SEM_T*> wake, LUX_THREAD_T* thread,
                     int moduleId, int user, bool& counted);
// Destroys the semaphores that were created and leaves them null.
void DestroySems(std::initializer_list<LUX_SEM_T*> sems);

// Reads exactly `count` bytes from the file's current position; false at
// an error or an early end.
bool ReadAll(int fd, uint8_t* out, size_t count);
// The same at `offset`, leaving the file's position alone.
bool ReadAt(int fd, uint8_t* out, size_t count, uint64_t offset);

// Runs `read` on the session of `handle` under the slot's lock: a null
// `out` is a parameter error, an empty slot an order error.
template <class Module, class Fn>
int ReadSession(int handle, const void* out, Fn&& read)
{
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return Module::WithSession(handle, [&](auto* session) {
        read(session);
        return 0;
    });
}

// The start of a session of `Module` for `user`: `prepare` (session, slot)
// and `begin` (session) return 0 or -1 with the last error set; a session
// whose begin failed is stopped before it goes, its error kept. 0 with
// *handle set, or -1.
template <class Module, class Prepare, class Begin>
int StartSession(int user, int* handle, Prepare&& prepare, Begin&& begin)
{
    if (GetUserCtrl()->CheckUserIndex(user) != 0)
        return -1;
    const int index = Module::OpenSession(
        user, [&](auto* session, int slot) { return prepare(session, slot); },
        [&](auto* session, int) {
            if (begin(session) == 0)
                return 0;
            const uint32_t error = LastError();
            session->Stop();
            SetError(error);
            return -1;
        });
    if (index < 0)
        return -1;
    *handle = index;
    return 0;
}

// Runs `attach` (session) for a session a push-mode device connected back
// for, inside the session but outside the slot's lock (an attach may wait
// for the device's answer): 0 attached; -2 refused (the session stays); -1
// failed, which ends the session (its error kept). A second attach while
// one runs is refused as one after it would be (17). 0, or -1.
template <class Module, class Attach>
int AttachSession(int handle, Attach&& attach)
{
    bool destroy = false;
    const int rc = Module::UseSession(handle, [&](auto* session) {
        if (!session->TakeAttach()) {
            SetError(ZAN_ERR_PARAMETER);
            return -1;
        }
        int attached = -1;
        {
            halvex::ScopeExit giveAttach([session] { session->GiveAttach(); });
            attached = attach(session);
        }
        destroy = attached == -1;
        return attached == 0 ? 0 : -1;
    });
    if (destroy) {
        const uint32_t error = LastError();
        Module::CloseSession(handle);
        SetError(error);
    }
    return rc;
}

} // namespace transfer

// Test hooks (0: the real values). The receive time-out of upgrade, format
// and serial links and the count of time-outs that ends them; the pause
// before an alarm-device upgrade starts (4000 ms).
void SetTransferRecvTimeoutForTest(uint32_t ms, uint32_t limit);
void SetAlarmUpgradePauseForTest(uint32_t ms);
uint32_t AlarmUpgradePause();
