// The Glim4_* entries: port table, per-port last error, and the thin
// forwarding to Port.
#include "glimmer.h"
#include "port.h"
#include "video.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "halvex/export_guard.h"
#include "halvex/privatefiles.h"

using glimmer::Port;

namespace {

// Guards the port slots. Get copies a slot's shared_ptr under this lock, so a call already working
// on a port keeps the object alive even if Glim4_FreePort empties the slot meanwhile.
std::mutex g_portsMu;
std::array<std::shared_ptr<Port>, GLIM4_MAX_PORT> g_ports;
// Per-slot last error codes. They are value-initialised to 0 and written without g_portsMu, so
// Fail can record an error without taking the table lock.
std::array<std::atomic<uint32_t>, GLIM4_MAX_PORT> g_lastError{};
// Number of Glim4_InitDDrawDevice calls not yet matched by a release. Glim4_ReleaseDDrawDevice
// keeps it from going below zero.
std::atomic<int> g_ddrawInit{0};

bool ValidPort(int32_t port) { return port >= 0 && port < GLIM4_MAX_PORT; }

// Returns null for an index outside the table and for an empty slot. Callers treat both as
// GLIM4_ERR_PARA_OVER.
std::shared_ptr<Port> Get(int32_t port)
{
    if (!ValidPort(port))
        return nullptr;
    std::lock_guard lk(g_portsMu);
    return g_ports[size_t(port)];
}

// Always returns 0, so a caller can write `return Fail(...)` as its failure answer. For an invalid
// index nothing is stored, because Glim4_GetLastError answers PARA_OVER for such an index by
// itself.
int32_t Fail(int32_t port, uint32_t err)
{
    if (ValidPort(port))
        g_lastError[size_t(port)] = err;
    return 0;
}

// Runs `fn` on the port's object; its GLIM4_ERR_* result becomes the answer.
template <typename Fn>
int32_t With(int32_t port, Fn fn)
{
    auto p = Get(port);
    if (!p)
        return Fail(port, GLIM4_ERR_PARA_OVER);
    int e = fn(*p);
    if (e)
        return Fail(port, uint32_t(e));
    return 1;
}

// Returns 0 or GLIM4_ERR_OPEN_FILE. The fclose result counts because buffered bytes can still fail
// to reach the file on close. ok is combined after fclose, so the stream is closed even after a
// short write.
int32_t WriteFile(const char* path, const std::vector<uint8_t>& data)
{
    FILE* f = halvex::OpenPrivateStream(path, "wb");
    if (!f)
        return GLIM4_ERR_OPEN_FILE;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : GLIM4_ERR_OPEN_FILE;
}

} // namespace

extern "C" {

int32_t Glim4_GetCaps(void)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return GLIM4_CAP_H264 | GLIM4_CAP_G711 | GLIM4_CAP_BMP | GLIM4_CAP_JPEG | GLIM4_CAP_FILE;
    });
}

uint32_t Glim4_GetSdkVersion(void) { return GLIM4_SDK_VERSION; }

// Takes the lowest empty slot under the lock. A null pointer, a full table or a failed allocation
// gives 0 with no error recorded, since no port exists to record it on; *port is left unchanged in
// each of these cases.
int32_t Glim4_GetPort(int32_t* port)
{
    return halvex::GuardExport(0u, [&]() -> uint32_t {
        if (!port)
            return 0;
        std::lock_guard lk(g_portsMu);
        for (size_t i = 0; i < g_ports.size(); ++i) {
            if (!g_ports[i]) {
                try {
                    g_ports[i] = std::make_shared<Port>(int(i));
                } catch (...) {
                    return 0;
                }
                // A reused slot may still hold the error of the port freed from it, so the new
                // port starts with 0.
                g_lastError[i] = 0;
                *port = int32_t(i);
                return 1;
            }
        }
        return 0;
    });
}

// The slot is emptied under the lock, but Shutdown runs after the lock is released. Other ports'
// calls are not held up while this port's worker stops. Calls that already hold a reference finish
// on the detached object.
int32_t Glim4_FreePort(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        std::shared_ptr<Port> p;
        {
            std::lock_guard lk(g_portsMu);
            if (!ValidPort(port) || !g_ports[size_t(port)])
                return Fail(port, GLIM4_ERR_PARA_OVER);
            // A callback runs on the port's worker. Shutting down from there would wait on the
            // very thread doing the waiting, so the port stays in its slot and GLIM4_ERR_ORDER is
            // recorded.
            if (g_ports[size_t(port)]->OnWorkerThread())
                return Fail(port, GLIM4_ERR_ORDER); // freeing from its own callback would join itself
            p = std::move(g_ports[size_t(port)]);
        }
        // The exclusive sound is released only when this port holds it. A port that never took it
        // leaves another port's claim alone.
        if (glimmer::g_exclusiveSoundPort.load() == port)
            glimmer::g_exclusiveSoundPort = -1;
        p->Shutdown(); // no callback runs for the port after this
        // Drops this call's reference. The Port is destroyed once any in-flight calls still
        // holding a copy from Get have also returned.
        p.reset();
        return 1;
    });
}

// An out-of-range index answers PARA_OVER directly instead of a stored value.
uint32_t Glim4_GetLastError(int32_t port) { return ValidPort(port) ? g_lastError[size_t(port)].load() : GLIM4_ERR_PARA_OVER; }

int32_t Glim4_OpenStream(int32_t port, const uint8_t* header, uint32_t headerLen, uint32_t bufferSize)
{
    return halvex::GuardExport(0u, [&]() -> uint32_t {
        return With(port, [&](Port& p) { return p.OpenStream(header, headerLen, bufferSize); });
    });
}

// Same as Glim4_OpenStream, including the value it returns.
int32_t Glim4_OpenStreamEx(int32_t port, const uint8_t* header, uint32_t headerLen, uint32_t bufferSize)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return Glim4_OpenStream(port, header, headerLen, bufferSize);
    });
}

int32_t Glim4_CloseStream(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port& p) { return p.CloseStream(); });
    });
}

int32_t Glim4_CloseStreamEx(int32_t port) { return Glim4_CloseStream(port); }

// The last argument is false here and true in Glim4_InputAudioData. Glim4_InputVideoData forwards
// to this entry unchanged.
int32_t Glim4_InputData(int32_t port, const uint8_t* buf, uint32_t len)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.Input(buf, len, false); });
    });
}

int32_t Glim4_InputVideoData(int32_t port, const uint8_t* buf, uint32_t len)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return Glim4_InputData(port, buf, len);
    });
}

int32_t Glim4_InputAudioData(int32_t port, const uint8_t* buf, uint32_t len)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.Input(buf, len, true); });
    });
}

int32_t Glim4_OpenFile(int32_t port, const char* fileName)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.OpenFile(fileName); });
    });
}

int32_t Glim4_CloseFile(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port& p) { return p.CloseFile(); });
    });
}

// The window argument is ignored; only the port's Play result decides the answer.
int32_t Glim4_Play(int32_t port, void* /*window: nothing is drawn on Linux*/)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port& p) { return p.Play(); });
    });
}

int32_t Glim4_Stop(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port& p) { return p.Stop(); });
    });
}

int32_t Glim4_Pause(int32_t port, uint32_t pause)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.Pause(pause != 0); });
    });
}

// Fast and Slow differ only in the step given to ChangeSpeed: +1 here, -1 in Glim4_Slow.
int32_t Glim4_Fast(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port& p) { return p.ChangeSpeed(1); });
    });
}

int32_t Glim4_Slow(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port& p) { return p.ChangeSpeed(-1); });
    });
}

int32_t Glim4_OneByOne(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port& p) { return p.OneByOne(); });
    });
}

int32_t Glim4_OneByOneBack(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port& p) { return p.OneByOneBack(); });
    });
}

int32_t Glim4_ReversePlay(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port& p) { return p.ReversePlay(); });
    });
}

int32_t Glim4_SetPlayPos(int32_t port, float relativePos)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.SeekRelative(relativePos); });
    });
}

// A bad port answers 0.0f, the same as a position at the start. Only Glim4_GetLastError tells the
// two apart.
float Glim4_GetPlayPos(int32_t port)
{
    return halvex::GuardExport(0.0f, [&]() -> float {
        auto p = Get(port);
        if (!p) {
            Fail(port, GLIM4_ERR_PARA_OVER);
            return 0.0f;
        }
        return p->PlayPos();
    });
}

int32_t Glim4_SetPlayedTimeEx(int32_t port, uint32_t milliseconds)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.SeekMs(milliseconds); });
    });
}

// uint32_t(Fail(...)) is 0, so for every getter of this shape a bad port reads as a zero time or
// count.
uint32_t Glim4_GetFileTime(int32_t port)
{
    return halvex::GuardExport(0u, [&]() -> uint32_t {
        auto p = Get(port);
        return p ? p->FileSeconds() : uint32_t(Fail(port, GLIM4_ERR_PARA_OVER));
    });
}

uint32_t Glim4_GetFileTotalFrames(int32_t port)
{
    return halvex::GuardExport(0u, [&]() -> uint32_t {
        auto p = Get(port);
        return p ? p->FileFrames() : uint32_t(Fail(port, GLIM4_ERR_PARA_OVER));
    });
}

uint32_t Glim4_GetPlayedTime(int32_t port)
{
    return halvex::GuardExport(0u, [&]() -> uint32_t {
        auto p = Get(port);
        return p ? p->PlayedSeconds() : uint32_t(Fail(port, GLIM4_ERR_PARA_OVER));
    });
}

uint32_t Glim4_GetPlayedFrames(int32_t port)
{
    return halvex::GuardExport(0u, [&]() -> uint32_t {
        auto p = Get(port);
        return p ? p->PlayedFrames() : uint32_t(Fail(port, GLIM4_ERR_PARA_OVER));
    });
}

int32_t Glim4_SetVolume(int32_t port, uint16_t volume)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.SetVolume(volume); });
    });
}

uint16_t Glim4_GetVolume(int32_t port)
{
    return halvex::GuardExport(uint16_t(0), [&]() -> uint16_t {
        auto p = Get(port);
        return p ? p->Volume() : uint16_t(Fail(port, GLIM4_ERR_PARA_OVER));
    });
}

// The timer only paces drawing into a window, which this player never does:
// a valid port accepts any type.
int32_t Glim4_SetTimerType(int32_t port, uint32_t type, uint32_t reserved)
{
    // With and a no-op give 1 for any existing port and PARA_OVER for a bad one, whatever type is
    // passed.
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        (void)type, (void)reserved;
        return With(port, [](Port&) { return 0; });
    });
}

// Replaces any earlier holder. The previous port is not called here; it just stops matching
// g_exclusiveSoundPort.
int32_t Glim4_PlaySound(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port&) {
            glimmer::g_exclusiveSoundPort = port; // one port holds the exclusive sound at a time
            return 0;
        });
    });
}

// Takes no port, so it cannot fail on one and always answers 1.
int32_t Glim4_StopSound(void)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        glimmer::g_exclusiveSoundPort = -1;
        return 1;
    });
}

// Shared sound is a per-port setting in Port, separate from the single exclusive holder in
// g_exclusiveSoundPort.
int32_t Glim4_PlaySoundShare(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port& p) { return p.SetSoundShare(true); });
    });
}

int32_t Glim4_StopSoundShare(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port& p) { return p.SetSoundShare(false); });
    });
}

int32_t Glim4_SetStreamOpenMode(int32_t port, uint32_t mode)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.SetStreamOpenMode(mode); });
    });
}

int32_t Glim4_RefreshPlay(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port&) { return 0; }); // nothing is drawn, so nothing to redraw
    });
}

int32_t Glim4_SetDisplayBuf(int32_t port, uint32_t count)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.SetDisplayBuf(count); });
    });
}

uint32_t Glim4_GetDisplayBuf(int32_t port)
{
    return halvex::GuardExport(0u, [&]() -> uint32_t {
        auto p = Get(port);
        return p ? p->DisplayBuf() : uint32_t(Fail(port, GLIM4_ERR_PARA_OVER));
    });
}

int32_t Glim4_ThrowBFrameNum(int32_t port, uint32_t count)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.ThrowBFrames(count); });
    });
}

// The setter returns nothing, so any existing port succeeds whatever check is passed;
// Glim4_SyncToAudio works the same way.
int32_t Glim4_CheckDiscontinuousFrameNum(int32_t port, int32_t check)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) {
            p.SetCheckDiscontinuous(check);
            return 0;
        });
    });
}

int32_t Glim4_SetDecodeFrameType(int32_t port, uint32_t frameType)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.SetDecodeFrameType(frameType); });
    });
}

int32_t Glim4_SyncToAudio(int32_t port, int32_t sync)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) {
            p.SetSyncToAudio(sync);
            return 0;
        });
    });
}

uint32_t Glim4_GetSourceBufferRemain(int32_t port)
{
    return halvex::GuardExport(0u, [&]() -> uint32_t {
        auto p = Get(port);
        return p ? p->SourceRemain() : uint32_t(Fail(port, GLIM4_ERR_PARA_OVER));
    });
}

// Passes buffer type 0. Glim4_ResetBuffer refuses 0, so this entry is the only way to reach
// ResetSource(0).
int32_t Glim4_ResetSourceBuffer(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [](Port& p) { return p.ResetSource(0); });
    });
}

int32_t Glim4_ResetBuffer(int32_t port, uint32_t bufferType)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) {
            // For example, Glim4_ResetBuffer(port, 0) stores PARA_OVER and answers 0 without
            // touching the port.
            return bufferType == 0 ? int(GLIM4_ERR_PARA_OVER) : p.ResetSource(bufferType);
        });
    });
}

// Every callback setter has no result of its own, so With reports success for any existing port.
int32_t Glim4_SetFileEndCallback(int32_t port, GLIM4_FILE_END_CB cb, void* user)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) {
            p.SetFileEndCallback(cb, user);
            return 0;
        });
    });
}

int32_t Glim4_SetDecCallBack(int32_t port, GLIM4_DEC_CB cb)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) {
            p.SetDecCallback(cb);
            return 0;
        });
    });
}

int32_t Glim4_SetDisplayCallBack(int32_t port, GLIM4_DISPLAY_CB cb)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) {
            p.SetDisplayCallback(cb);
            return 0;
        });
    });
}

int32_t Glim4_RigisterDrawFun(int32_t port, GLIM4_DRAW_CB fn, void* user)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) {
            p.SetDrawCallback(fn, user);
            return 0;
        });
    });
}

int32_t Glim4_SetOverlayMode(int32_t port, int32_t overlay, uint32_t colorKey)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) {
            p.SetOverlay(overlay, colorKey);
            return 0;
        });
    });
}

int32_t Glim4_SetSecretKey(int32_t port, int32_t keyType, const char* key, int32_t keyLenBits)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.SetSecretKey(keyType, key, keyLenBits); });
    });
}

int32_t Glim4_GetPictureSize(int32_t port, int32_t* width, int32_t* height)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.PictureSize(width, height); });
    });
}

// The packed value itself is the answer. A failure and a packed value of 0 both give 0, which
// Glim4_GetLastError tells apart.
int32_t Glim4_GetSpecialData(int32_t port)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        int32_t packed = 0;
        // PictureTime gets a null GLIM4_SYSTEM_TIME here and a null packed pointer in
        // Glim4_GetSystemTime, so each entry asks for one form only.
        if (!With(port, [&](Port& p) { return p.PictureTime(nullptr, &packed); }))
            return 0;
        return packed;
    });
}

int32_t Glim4_GetSystemTime(int32_t port, GLIM4_SYSTEM_TIME* out)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        // A null out pointer is refused here, before PictureTime runs, because
        // Glim4_GetSystemTime's other argument to PictureTime is already null.
        if (!out)
            return Fail(port, GLIM4_ERR_PARA_OVER);
        return With(port, [&](Port& p) { return p.PictureTime(out, nullptr); });
    });
}

int32_t Glim4_GetBMP(int32_t port, uint8_t* buf, uint32_t bufSize, uint32_t* pictureSize)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        // buf, bufSize and pictureSize go to Port unchecked; SnapshotBmp and SnapshotJpeg decide
        // what a short buffer means.
        return With(port, [&](Port& p) { return p.SnapshotBmp(buf, bufSize, pictureSize); });
    });
}

int32_t Glim4_GetJPEG(int32_t port, uint8_t* buf, uint32_t bufSize, uint32_t* pictureSize)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        return With(port, [&](Port& p) { return p.SnapshotJpeg(buf, bufSize, pictureSize); });
    });
}

// The two converters take no port: a failure has no port to report on.
int32_t Glim4_ConvertToBmpFile(char* buf, int32_t size, int32_t width, int32_t height, int32_t type,
                               const char* fileName)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        // The size is checked as positive while still a signed int32_t, so the size_t cast cannot
        // turn a negative value into a huge length.
        if (!buf || size <= 0 || !fileName || !*fileName)
            return 0;
        std::vector<uint8_t> out;
        int err = 0;
        // The encoder's reason code in err (1, 6 or 26) is dropped. Neither converter reports more
        // than 0 or 1.
        if (!glimmer_media::EncodeBmp(reinterpret_cast<const uint8_t*>(buf), size_t(size), width, height, type, out, err))
            return 0;
        // WriteFile's 0 becomes this entry's 1, and GLIM4_ERR_OPEN_FILE becomes 0.
        return WriteFile(fileName, out) == 0 ? 1 : 0;
    });
}

int32_t Glim4_ConvertToJpegFile(char* buf, int32_t size, int32_t width, int32_t height, int32_t type,
                                const char* fileName)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        if (!buf || size <= 0 || !fileName || !*fileName)
            return 0;
        std::vector<uint8_t> out;
        int err = 0;
        if (!glimmer_media::EncodeJpeg(reinterpret_cast<const uint8_t*>(buf), size_t(size), width, height, type, out, err))
            return 0;
        return WriteFile(fileName, out) == 0 ? 1 : 0;
    });
}

// Display devices: there is one, the default, and nothing is drawn on it.
int32_t Glim4_InitDDrawDevice(void)
{
    return halvex::GuardExport(int32_t(0), [&]() -> int32_t {
        // Only counts calls; there is still one device and nothing is set up on it.
        ++g_ddrawInit;
        return 1;
    });
}

void Glim4_ReleaseDDrawDevice(void)
{
    halvex::GuardExportVoid([&] {
        // compare_exchange_weak reloads v when it fails, so the loop retries on the current value
        // and stops once it sees 0. For example, one init and two releases leave 0, not -1.
        int v = g_ddrawInit.load();
        while (v > 0 && !g_ddrawInit.compare_exchange_weak(v, v - 1)) {
        }
    });
}

// The count is fixed at 1, so Glim4_SetDDrawDevice accepts device 0 only.
uint32_t Glim4_GetDDrawDeviceTotalNums(void) { return 1; }

int32_t Glim4_SetDDrawDevice(int32_t port, uint32_t device)
{
    return halvex::GuardExport(0u, [&]() -> uint32_t {
        return With(port, [&](Port& p) {
            // Any index from 1 up gives PARA_OVER. Index 0 is passed to SetDisplayDevice and the
            // call succeeds.
            if (device >= Glim4_GetDDrawDeviceTotalNums())
                return int(GLIM4_ERR_PARA_OVER);
            p.SetDisplayDevice(device);
            return 0;
        });
    });
}

} // extern "C"
