// The Ondrel_* entry points: argument and index checks, the process-wide
// state, and the hand-over to the stream, job, log export and talk objects.
#include "Rivulet.h"

#include <openssl/ssl.h>

#include <mutex>
#include <new>
#include <utility>

#include "Brookline.h"
#include "GlimmerUnitMgr.h"
#include "LastError.h"
#include "LibPaths.h"
#include "LogExporter.h"
#include "MessageMgr.h"
#include "Tables.h"
#include "TransUnitMgr.h"
#include "Transfers.h"
#include "VoiceTalk.h"
#include "halvex/export_guard.h"
#include "lux_init.h"

namespace rivulet {

// Each table is a function-local static, built on first use and shared by every export and thread;
// an index handed out by one Start or Play export is only looked up in its own table.
StreamTable& Streams()
{
    static StreamTable table;
    return table;
}
DownloadTable& Downloads()
{
    static DownloadTable table;
    return table;
}
UpgradeTable& Upgrades()
{
    static UpgradeTable table;
    return table;
}
TalkTable& Talks()
{
    static TalkTable table;
    return table;
}

namespace {

// g_initLock serialises InitLib and FiniLib, so the initialised flag and the steps it guards never
// interleave.
std::mutex g_initLock;
bool g_initialised = false;

// The stream at `index`, or null with last error 5.
std::shared_ptr<CBrookline> StreamAt(int index)
{
    auto stream = Streams().Get(index);
    if (!stream)
        SetLastError(ONDREL_ERR_ARGUMENT);
    return stream;
}

// Turns "" into null as well, so the stream sees a single form for an absent value.
const char* NullIfEmpty(const char* text) { return (text && *text) ? text : nullptr; }

// Runs the body of an export: an exception thrown inside becomes the
// export's failure value with last error 7 (memory) instead of ending the
// caller's process.
template <class R, class Body>
R Guarded(R failure, Body&& body) noexcept
{
    return halvex::GuardExport(failure, std::forward<Body>(body), [] { SetLastError(ONDREL_ERR_MEMORY); });
}

}  // namespace

// The bodies of the two library-wide exports, run guarded by them below.
int InitLib(const char* directory);
int FiniLib();

}  // namespace rivulet

using namespace rivulet;

int rivulet::InitLib(const char* directory)
{
    // A second InitLib without a FiniLib between them fails with the state error and changes
    // nothing.
    std::lock_guard<std::mutex> lock(g_initLock);
    if (g_initialised) {
        SetLastError(ONDREL_ERR_STATE);
        return -1;
    }
    // The runtime starts first because the message pool below is one of its thread pools.
    if (LUX_InitEx() != 0) {
        SetLastError(ONDREL_ERR_RUNTIME);
        return -1;
    }
    // A pool that cannot be made now is made on the first message.
    GetMessageMgr().CreatePool();
    // Paths are set before the two loads, which read them through LibraryPath.
    SetLibraryPaths(directory);
    // A missing library is not an error here; the operations needing it fail.
    GetTransUnitMgr().LoadTransUnitLib(LibraryPath(OutsideLib::Cordline));
    GetGlimmerUnitMgr().LoadGlimmerLib(LibraryPath(OutsideLib::Glimmer));
    // OpenSSL's error strings are loaded here; the result is not checked.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    g_initialised = true;
    return 0;
}

int rivulet::FiniLib()
{
    // Without a prior InitLib this returns -1 and leaves last error unchanged.
    std::lock_guard<std::mutex> lock(g_initLock);
    if (!g_initialised)
        return -1;
    // Undoes InitLib in reverse: the libraries go first, then the message pool is destroyed before
    // LUX_Fini ends the runtime it runs on.
    GetTransUnitMgr().UnloadTransUnitLib();
    GetGlimmerUnitMgr().UnloadGlimmerLib();
    GetMessageMgr().DestroyPool();
    LUX_Fini();
    g_initialised = false;
    return 0;
}

extern "C" {

RIVULET_API int Ondrel_InitLib(const char* directory)
{
    return Guarded(-1, [&] { return InitLib(directory); });
}

RIVULET_API int Ondrel_FiniLib(void)
{
    return Guarded(-1, [] { return FiniLib(); });
}

RIVULET_API int Ondrel_Play(const char* url, const char* sessionText, int transport, intptr_t window,
                            const char* rangeStart, const char* sixthText)
{
    return Guarded(-1, [&]() -> int {
        if (!url) {
            SetLastError(ONDREL_ERR_ARGUMENT);
            return -1;
        }
        // Take reserves an index and builds the stream through the lambda; when new fails the
        // lambda sets the memory error, and a negative index ends the call with -1.
        const int index = Streams().Take([](int i) -> std::shared_ptr<CBrookline> {
            std::shared_ptr<CBrookline> stream(new (std::nothrow) CBrookline(i));
            if (!stream)
                SetLastError(ONDREL_ERR_MEMORY);
            return stream;
        });
        if (index < 0)
            return -1;
        // The stream is fetched again by index, so Play runs on a shared reference held for the
        // whole call.
        auto stream = Streams().Get(index);
        if (!stream || stream->Play(url, sessionText, transport, window, NullIfEmpty(rangeStart),
                                    NullIfEmpty(sixthText)) != 0) {
            // The failing call's code is saved before Release and restored after it, so whatever
            // runs while the stream is released and dropped cannot replace the code the caller
            // reads.
            const int error = GetLastError();
            Streams().Release(index, stream.get());
            stream.reset();
            SetLastError(error);
            return -1;
        }
        return index;
    });
}

RIVULET_API int Ondrel_Stop(int index)
{
    return Guarded(-1, [&]() -> int {
        auto stream = StreamAt(index);
        if (!stream)
            return -1;
        // Stop's result is not checked; the index is released whatever happened.
        stream->Stop();
        Streams().Release(index, stream.get());
        return 0;
    });
}

// Needs a parameter named index in scope; an index without a stream gives -1 with the argument
// error set by StreamAt, otherwise the stream method's own result.
#define STREAM_CALL(call)                  \
    return Guarded(-1, [&]() -> int {      \
        auto stream = StreamAt(index);     \
        return stream ? stream->call : -1; \
    })

RIVULET_API int Ondrel_Pause(int index) { STREAM_CALL(Pause()); }
RIVULET_API int Ondrel_Resume(int index) { STREAM_CALL(Resume()); }
RIVULET_API int Ondrel_WillResetPlayWnd(int index) { STREAM_CALL(WillResetPlayWnd()); }
RIVULET_API int Ondrel_DidResetPlayWnd(int index, intptr_t newWindow) { STREAM_CALL(DidResetPlayWnd(newWindow)); }
RIVULET_API int Ondrel_Fast(int index) { STREAM_CALL(Fast()); }
RIVULET_API int Ondrel_Slow(int index) { STREAM_CALL(Slow()); }
RIVULET_API int Ondrel_FrameForward(int index) { STREAM_CALL(Frame()); }
RIVULET_API int Ondrel_ChangeRange(int index, const char* rangeStart, const char* rangeEnd)
{
    STREAM_CALL(ChangeRange(NullIfEmpty(rangeStart), NullIfEmpty(rangeEnd)));
}
RIVULET_API int Ondrel_RefreshPlay(int index) { STREAM_CALL(RefreshPlay()); }

RIVULET_API float Ondrel_GetScale(int index)
{
    // 0.0 stands for both a bad index and a thrown exception.
    return Guarded(0.0f, [&]() -> float {
        auto stream = StreamAt(index);
        return stream ? stream->GetScale() : 0.0f;
    });
}

RIVULET_API int Ondrel_StartSave(int index, const char* fileName, int targetFormat)
{
    STREAM_CALL(StartSave(fileName, targetFormat));
}
RIVULET_API int Ondrel_SwitchFile(int index, const char* fileName) { STREAM_CALL(SwitchFile(fileName)); }
RIVULET_API int Ondrel_StopSave(int index) { STREAM_CALL(StopSave()); }
RIVULET_API int Ondrel_GetRecordFileSize(int index)
{
    // A bad index gives 0 here, with the argument error set, while a thrown exception gives -1.
    return Guarded(-1, [&]() -> int {
        auto stream = StreamAt(index);
        return stream ? stream->GetRecordFileSize() : 0;
    });
}
RIVULET_API int Ondrel_JPEGCapture(int index, const char* fileName) { STREAM_CALL(JPEGCapture(fileName)); }
RIVULET_API int Ondrel_OpenSound(int index) { STREAM_CALL(OpenSound()); }
// A static call on CBrookline: it takes no index and does not go through the stream table.
RIVULET_API int Ondrel_CloseSound(void)
{
    return Guarded(-1, [&]() -> int {
        return Guarded(-1, [] { return CBrookline::CloseSound(); });
    });
}
RIVULET_API int Ondrel_SetVolume(int index, int volume) { STREAM_CALL(SetVolume(volume)); }
RIVULET_API uint16_t Ondrel_GetVolume(int index)
{
    // 0, as for a bad index: any other value is a volume the caller would
    // take for the stream's.
    return Guarded(uint16_t{0}, [&]() -> uint16_t {
        auto stream = StreamAt(index);
        return stream ? stream->GetVolume() : 0;
    });
}
RIVULET_API int Ondrel_RigisterDrawFun(int index, OndrelDrawCallBack callback, void* user)
{
    STREAM_CALL(RigisterDrawFun(callback, user));
}
RIVULET_API int Ondrel_SetDisplayCallBack(int index, OndrelDisplayCallBack callback, void* user)
{
    STREAM_CALL(SetDisplayCallBack(callback, user));
}
RIVULET_API uint32_t Ondrel_GetPlayedTime(int index)
{
    return Guarded(0u, [&]() -> uint32_t {
        // 0 for a bad index or an exception, as GetScale does.
        auto stream = StreamAt(index);
        return stream ? stream->GetPlayedTime() : 0;
    });
}
RIVULET_API int Ondrel_GetOSDTime(int index, OndrelOsdTime* out) { STREAM_CALL(GetOSDTime(out)); }

RIVULET_API int Ondrel_SetDisplayBuf(unsigned int count)
{
    return Guarded(-1, [&]() -> int {
        // The clamped count is a process-wide setting, not tied to a stream; it is stored with
        // relaxed order, as nothing else is published with it.
        DisplayBufCount().store(ClampDisplayBuf(count), std::memory_order_relaxed);
        return 0;
    });
}

RIVULET_API int Ondrel_SetMessageHandler(OndrelMessageCallBack callback, void* user)
{
    // Returns 0 even when the body throws, since 0 is the failure value given to Guarded.
    return Guarded(0, [&]() -> int {
        GetMessageMgr().SetHandler(callback, user);
        return 0;
    });
}

RIVULET_API int Ondrel_GetLastError(void)
{
    // The code is process-wide, so a failure on another thread after the caller's failed call
    // replaces the code read here.
    return Guarded(-1, [&]() -> int {
        return Guarded(int(ONDREL_ERR_MEMORY), [] { return rivulet::GetLastError(); });
    });
}

RIVULET_API int Ondrel_StartDownload(const char* url, const char* authorization, const char* fileName,
                                     const char* requestBody)
{
    return Guarded(-1, [&]() -> int {
        // Only url and fileName must be given; authorization and requestBody go to Start
        // unchanged, null included.
        if (!url || !fileName) {
            SetLastError(ONDREL_ERR_ARGUMENT);
            return -1;
        }
        // Unlike Play's, this lambda sets no memory error when new fails.
        const int index = Downloads().Take([](int i) -> std::shared_ptr<CDownloadTrans> {
            return std::shared_ptr<CDownloadTrans>(new (std::nothrow) CDownloadTrans(i));
        });
        if (index < 0)
            return -1;
        // Same pattern as Play: the index is released on a failed Start, with the Start's last
        // error kept.
        auto job = Downloads().Get(index);
        if (!job || job->Start(url, authorization, fileName, requestBody) != 0) {
            const int error = GetLastError();
            Downloads().Release(index, job.get());
            job.reset();
            SetLastError(error);
            return -1;
        }
        return index;
    });
}

RIVULET_API int Ondrel_StopDownload(int index)
{
    return Guarded(-1, [&]() -> int {
        // Unlike the stream exports, a bad index returns -1 here without setting last error.
        auto job = Downloads().Get(index);
        if (!job)
            return -1;
        // When Stop fails the job stays in its table, so its index remains valid for another Stop
        // or a status query.
        if (job->Stop() != 0)
            return -1;
        Downloads().Release(index, job.get());
        job.reset();
        return 0;
    });
}

RIVULET_API int Ondrel_GetDownloadStatus(int index, int* status, int* percent)
{
    return Guarded(-1, [&]() -> int {
        auto job = Downloads().Get(index);
        if (!job)
            return -1;
        // Status and percent are filled in by the job itself; this only resolves the index.
        return job->GetStatus(status, percent);
    });
}

RIVULET_API int Ondrel_StartUpgrade(const char* url, const char* statusUrl, const char* authorization,
                                    const char* fileName)
{
    return Guarded(-1, [&]() -> int {
        // url, statusUrl and fileName are required; authorization may be null.
        if (!url || !statusUrl || !fileName) {
            SetLastError(ONDREL_ERR_ARGUMENT);
            return -1;
        }
        const int index = Upgrades().Take([](int i) -> std::shared_ptr<CUpgradeTrans> {
            return std::shared_ptr<CUpgradeTrans>(new (std::nothrow) CUpgradeTrans(i));
        });
        if (index < 0)
            return -1;
        auto job = Upgrades().Get(index);
        if (!job || job->Start(url, statusUrl, authorization, fileName) != 0) {
            const int error = GetLastError();
            Upgrades().Release(index, job.get());
            job.reset();
            SetLastError(error);
            return -1;
        }
        return index;
    });
}

RIVULET_API int Ondrel_StopUpgrade(int index)
{
    return Guarded(-1, [&]() -> int {
        auto job = Upgrades().Get(index);
        // Same as Ondrel_StopDownload: a bad index sets no last error and a failed Stop keeps the
        // index.
        if (!job)
            return -1;
        if (job->Stop() != 0)
            return -1;
        Upgrades().Release(index, job.get());
        job.reset();
        return 0;
    });
}

RIVULET_API int Ondrel_UpgradeStatus(int index, int* status, int* percent)
{
    return Guarded(-1, [&]() -> int {
        auto job = Upgrades().Get(index);
        if (!job)
            return -1;
        return job->GetStatus(status, percent);
    });
}

RIVULET_API int Ondrel_ExportDeviceLog(const char* xml, const char* outFile, int format)
{
    return Guarded(-1, [&]() -> int {
        if (!xml || !outFile) {
            SetLastError(ONDREL_ERR_ARGUMENT);
            return -1;
        }
        // The exporter is local to this call: no index is taken and nothing is kept after it
        // returns.
        CLogExporter exporter;
        return exporter.Export(xml, outFile, format);
    });
}

RIVULET_API int Ondrel_ExportDeviceConfig(const char* url, const char* authorization, const char* fileName)
{
    return Guarded(-1, [&]() -> int {
        // No argument is checked here; all three go to ExportDeviceConfig as given.
        return ExportDeviceConfig(url, authorization, fileName);
    });
}

RIVULET_API int Ondrel_ImportDeviceConfig(const char* url, const char* authorization, const char* fileName)
{
    return Guarded(-1, [&]() -> int {
        // Import and Ondrel_Upload both end in UploadFile with the same three arguments; Upload
        // ignores its last two.
        return UploadFile(url, authorization, fileName);
    });
}

RIVULET_API int Ondrel_Upload(const char* url, const char* authorization, const char* fileName, void* unused1,
                              void* unused2)
{
    return Guarded(-1, [&]() -> int {
        (void)unused1, (void)unused2;
        return UploadFile(url, authorization, fileName);
    });
}

RIVULET_API int Ondrel_StartVoiceTalk(const char* openUrl, const char* closeUrl, const char* dataUrl,
                                      const char* authorization, int audioType)
{
    return Guarded(-1, [&]() -> int {
        // authorization may be null; audioType is passed on to Start unchecked.
        if (!openUrl || !closeUrl || !dataUrl) {
            SetLastError(ONDREL_ERR_ARGUMENT);
            return -1;
        }
        const int index = Talks().Take([](int i) -> std::shared_ptr<CVoiceTalk> {
            return std::shared_ptr<CVoiceTalk>(new (std::nothrow) CVoiceTalk(i));
        });
        if (index < 0)
            return -1;
        auto talk = Talks().Get(index);
        if (!talk || talk->Start(openUrl, closeUrl, dataUrl, authorization, audioType) != 0) {
            const int error = GetLastError();
            Talks().Release(index, talk.get());
            talk.reset();
            SetLastError(error);
            return -1;
        }
        return index;
    });
}

RIVULET_API int Ondrel_StopVoiceTalk(int index)
{
    return Guarded(-1, [&]() -> int {
        auto talk = Talks().Get(index);
        if (!talk)
            return -1;
        // Unlike the download and upgrade stops, the talk's Stop result is not checked and the
        // index is always released.
        talk->Stop();
        Talks().Release(index, talk.get());
        talk.reset();
        return 0;
    });
}

RIVULET_API int Ondrel_Download(void* a1, void* a2, void* a3, void* a4, void* a5)
{
    return Guarded(-1, [&]() -> int {
        (void)a1, (void)a2, (void)a3, (void)a4, (void)a5;
        return -1;
    });
}

}  // extern "C"
