// A two-channel decode card for the hardware player's tests: every entry
// answers what the test set (0 by default, 1234 for HW_InputData), records
// its last arguments, and fills out-values the test chose. Channel handles
// are 100 + the channel number.
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hexcard.h"

// Exported with C linkage and default visibility so the HW_ entries and the FakeCard_ controls can
// be found by their plain names through dlsym.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

// Per-entry record: the number of calls so far and the arguments of the latest call only, each
// converted to 32 bits.
struct Entry {
    int32_t count = 0;
    std::vector<uint32_t> args;
};

// g_mu guards the call, answer and value maps; the display record and channel count are module
// state that FakeCard_Reset also restores.
std::mutex g_mu;
std::map<std::string, Entry> g_calls;
std::map<std::string, int32_t> g_answers;
std::map<std::string, uint32_t> g_values;
// Copy of the seven-field display record from the latest HW_SetDisplayPara, zeroed by
// FakeCard_Reset.
int32_t g_record[7] = {};
// Channel count that HW_InitDecDevice writes out; Reset puts it back to 2.
int32_t g_channels = 2;

// Counts the call, replaces the stored arguments and returns the answer the test set for this
// name. With none set, HW_InputData answers 1234 and every other entry 0, so by default the
// player's InputData, which treats 0 as failure, succeeds.
int32_t Record(const char* name, std::vector<uint32_t> args)
{
    std::lock_guard<std::mutex> lock(g_mu);
    Entry& e = g_calls[name];
    ++e.count;
    e.args = std::move(args);
    const auto it = g_answers.find(name);
    if (it != g_answers.end())
        return it->second;
    return std::strcmp(name, "HW_InputData") == 0 ? 1234 : 0;
}

// Out-value the test set for an entry; a name never set reads 0, and operator[] adds it to the
// map.
uint32_t Value(const char* name)
{
    std::lock_guard<std::mutex> lock(g_mu);
    return g_values[name];
}

// Records a pointer as its low 32 bits, only for comparison as a number.
uint32_t U(const void* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

} // namespace

// Clears counts, answers, values and the display record, and restores two channels, so one test's
// setup does not carry into the next.
FAKE_API void FakeCard_Reset()
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_calls.clear();
    g_answers.clear();
    g_values.clear();
    std::memset(g_record, 0, sizeof g_record);
    g_channels = 2;
}
FAKE_API void FakeCard_SetAnswer(const char* name, int32_t answer)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_answers[name] = answer;
}
FAKE_API void FakeCard_SetValue(const char* name, uint32_t value)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_values[name] = value;
}
FAKE_API int32_t FakeCard_Count(const char* name)
{
    std::lock_guard<std::mutex> lock(g_mu);
    const auto it = g_calls.find(name);
    return it == g_calls.end() ? 0 : it->second.count;
}
// Argument `index` of the latest call to `name`. When the entry was never called or the index is
// past its arguments, it returns 0xDEADBEEF, so a check against an expected 0 still fails.
FAKE_API uint32_t FakeCard_Arg(const char* name, int index)
{
    std::lock_guard<std::mutex> lock(g_mu);
    const auto it = g_calls.find(name);
    if (it == g_calls.end() || index < 0 || size_t(index) >= it->second.args.size())
        return 0xDEADBEEF;
    return it->second.args[size_t(index)];
}
// Returns the live array, so a later HW_SetDisplayPara changes what an earlier caller sees.
FAKE_API const int32_t* FakeCard_DisplayRecord()
{
    return g_record;
}

FAKE_API int32_t HW_InitDirectDraw(int32_t a, int32_t b) { return Record("HW_InitDirectDraw", {uint32_t(a), uint32_t(b)}); }
FAKE_API int32_t HW_ReleaseDirectDraw() { return Record("HW_ReleaseDirectDraw", {}); }
// The count is written before the answer is looked up, so a failing answer still reports the
// channel count.
FAKE_API int32_t HW_InitDecDevice(int32_t* count)
{
    *count = g_channels;
    return Record("HW_InitDecDevice", {});
}
FAKE_API int32_t HW_ReleaseDecDevice() { return Record("HW_ReleaseDecDevice", {}); }
// Handle is 100 + n: channel 1 gets 101, the value the tests expect as the first argument of
// channel-1 calls.
FAKE_API int32_t HW_ChannelOpen(int32_t n, int32_t* handle)
{
    *handle = 100 + n;
    return Record("HW_ChannelOpen", {uint32_t(n)});
}
FAKE_API int32_t HW_ChannelClose(int32_t h) { return Record("HW_ChannelClose", {uint32_t(h)}); }
FAKE_API int32_t HW_OpenStream(int32_t h, const uint8_t* p, uint32_t n) { return Record("HW_OpenStream", {uint32_t(h), U(p), n}); }
FAKE_API int32_t HW_CloseStream(int32_t h) { return Record("HW_CloseStream", {uint32_t(h)}); }
FAKE_API int32_t HW_InputData(int32_t h, const uint8_t* p, uint32_t n) { return Record("HW_InputData", {uint32_t(h), U(p), n}); }
FAKE_API int32_t HW_OpenFile(int32_t h, const char* name) { return Record("HW_OpenFile", {uint32_t(h), U(name)}); }
FAKE_API int32_t HW_CloseFile(int32_t h) { return Record("HW_CloseFile", {uint32_t(h)}); }
FAKE_API int32_t HW_OpenStreamEx(int32_t h, const uint8_t* p, uint32_t n) { return Record("HW_OpenStreamEx", {uint32_t(h), U(p), n}); }
FAKE_API int32_t HW_CloseStreamEx(int32_t h) { return Record("HW_CloseStreamEx", {uint32_t(h)}); }
FAKE_API int32_t HW_InputAudioData(int32_t h, const uint8_t* p, uint32_t n) { return Record("HW_InputAudioData", {uint32_t(h), U(p), n}); }
FAKE_API int32_t HW_InputVideoData(int32_t h, const uint8_t* p, uint32_t n) { return Record("HW_InputVideoData", {uint32_t(h), U(p), n}); }
// Copies exactly seven int32 fields from the caller's record; only the handle is kept as a
// recorded argument.
FAKE_API int32_t HW_SetDisplayPara(int32_t h, const int32_t* record)
{
    std::memcpy(g_record, record, sizeof g_record);
    return Record("HW_SetDisplayPara", {uint32_t(h)});
}
FAKE_API int32_t HW_Play(int32_t h) { return Record("HW_Play", {uint32_t(h)}); }
FAKE_API int32_t HW_Stop(int32_t h) { return Record("HW_Stop", {uint32_t(h)}); }
FAKE_API int32_t HW_Pause(int32_t h, uint32_t p) { return Record("HW_Pause", {uint32_t(h), p}); }
FAKE_API int32_t HW_PlaySound(int32_t h) { return Record("HW_PlaySound", {uint32_t(h)}); }
FAKE_API int32_t HW_StopSound(int32_t h) { return Record("HW_StopSound", {uint32_t(h)}); }
FAKE_API int32_t HW_SetVolume(int32_t h, uint32_t v) { return Record("HW_SetVolume", {uint32_t(h), v}); }
// Fixed 704 by 576 size, written whatever the set answer is.
FAKE_API int32_t HW_GetPictureSize(int32_t h, int32_t* w, int32_t* hh)
{
    *w = 704;
    *hh = 576;
    return Record("HW_GetPictureSize", {uint32_t(h)});
}
FAKE_API int32_t HW_GetYV12Image(int32_t h, uint8_t* p, uint32_t n) { return Record("HW_GetYV12Image", {uint32_t(h), U(p), n}); }
FAKE_API int32_t HW_ConvertToBmpFile(char* p, uint32_t n, uint32_t w, uint32_t hh, const char* name, uint32_t r)
{
    return Record("HW_ConvertToBmpFile", {U(p), n, w, hh, U(name), r});
}
FAKE_API int32_t GetJpegImage(int32_t h, uint8_t*, uint32_t*, uint32_t) { return Record("GetJpegImage", {uint32_t(h)}); }
FAKE_API int32_t HW_GetSpeed(int32_t h, int32_t*) { return Record("HW_GetSpeed", {uint32_t(h)}); }
FAKE_API int32_t HW_SetSpeed(int32_t h, int32_t) { return Record("HW_SetSpeed", {uint32_t(h)}); }
FAKE_API int32_t HW_SetPlayPos(int32_t h, uint32_t p) { return Record("HW_SetPlayPos", {uint32_t(h), p}); }
// Writes the value set with FakeCard_SetValue (0 if unset) and then records; for example, 37 here
// reads back through the player as position 0.37.
FAKE_API int32_t HW_GetPlayPos(int32_t h, uint32_t* p)
{
    *p = Value("HW_GetPlayPos");
    return Record("HW_GetPlayPos", {uint32_t(h)});
}
FAKE_API int32_t HW_GetFileTotalFrames(int32_t h, uint32_t* v)
{
    *v = Value("HW_GetFileTotalFrames");
    return Record("HW_GetFileTotalFrames", {uint32_t(h)});
}
FAKE_API int32_t HW_GetFileTime(int32_t h, uint32_t* v)
{
    *v = Value("HW_GetFileTime");
    return Record("HW_GetFileTime", {uint32_t(h)});
}
FAKE_API int32_t HW_GetCurrentFrameTime(int32_t h, uint32_t* v)
{
    *v = Value("HW_GetCurrentFrameTime");
    return Record("HW_GetCurrentFrameTime", {uint32_t(h)});
}
FAKE_API int32_t HW_GetPlayedFrames(int32_t h, uint32_t* v)
{
    *v = Value("HW_GetPlayedFrames");
    return Record("HW_GetPlayedFrames", {uint32_t(h)});
}
FAKE_API int32_t HW_SetStreamOpenMode(int32_t h, uint32_t m) { return Record("HW_SetStreamOpenMode", {uint32_t(h), m}); }
FAKE_API int32_t SetDecoderAudioOutput(int32_t h, uint32_t e, uint32_t t) { return Record("SetDecoderAudioOutput", {uint32_t(h), e, t}); }
FAKE_API int32_t HW_SetAudioPreview(int32_t h, uint32_t e) { return Record("HW_SetAudioPreview", {uint32_t(h), e}); }
FAKE_API int32_t HW_RegisterDrawFun(int32_t h, HEXCARD_DRAW_FUN, void* user) { return Record("HW_RegisterDrawFun", {uint32_t(h), U(user)}); }
FAKE_API int32_t HW_StopRegisterDrawFun(int32_t h) { return Record("HW_StopRegisterDrawFun", {uint32_t(h)}); }
FAKE_API int32_t HW_RefreshSurface() { return Record("HW_RefreshSurface", {}); }
FAKE_API int32_t HW_RestoreSurface() { return Record("HW_RestoreSurface", {}); }
FAKE_API int32_t HW_ClearSurface() { return Record("HW_ClearSurface", {}); }
FAKE_API int32_t HW_ResetDsp(int32_t i) { return Record("HW_ResetDsp", {uint32_t(i)}); }
FAKE_API int32_t HW_SetDspDeadlockMsg(uint32_t a, uint32_t b) { return Record("HW_SetDspDeadlockMsg", {a, b}); }
// Copies nine characters plus the terminating zero, so the caller's buffer needs at least 10
// bytes.
FAKE_API int32_t HW_GetDeviceSerialNo(int32_t h, uint8_t* buffer)
{
    std::memcpy(buffer, "FAKE-CARD", 10);
    return Record("HW_GetDeviceSerialNo", {uint32_t(h)});
}
