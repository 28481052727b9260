// Helpers for the player library tests: H.264 samples made by ffmpeg, cut
// into access units by ffprobe, and wrapped in the common frame format by
// hand from its byte layout; the library loaded by name from the runtime
// folder, as the program loads it.
#pragma once

#include "framed_h264.h"
#include "playsdk.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace playtest {

using halvex::test::PackTime;
using halvex::test::PutLe32;
using halvex::test::RunCommand;
using halvex::test::VideoFrame;

// One access unit of the sample as ffprobe cut it.
using Unit = halvex::test::AccessUnit;

struct Sample {
    std::string path; // raw Annex-B file
    int width = 0, height = 0;
    std::vector<Unit> units;
};

inline Sample MakeSample(const halvex::test::TempDir& dir, const std::string& name, int w, int h, double seconds)
{
    Sample s;
    s.path = dir.file(name);
    s.width = w;
    s.height = h;
    auto r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25", "-t",
                         std::to_string(seconds), "-c:v", "libx264", "-g", "10", "-bf", "0", "-pix_fmt",
                         "yuv420p", "-f", "h264", s.path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    s.units = halvex::test::SplitH264(s.path, &r);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return s;
}

// Version 2 and the rate with bit 6 set, as the devices send it.
inline std::string KeyFrame(const std::string& payload, int w, int h, uint32_t time, int rate = 25)
{
    return halvex::test::KeyFrame(payload, uint8_t(rate | 0x40), w, h, time);
}

inline std::string AudioFrame(const std::string& payload, uint8_t codec)
{
    std::string f("\x00\x00\x01\xF0", 4);
    f.push_back(char(codec));
    f.push_back(2);
    f.push_back(char(payload.size() & 0xFF));
    f.push_back(char(payload.size() >> 8 & 0xFF));
    return f + payload;
}

// The whole sample in the common format; with `audio`, a G.711 A-law frame
// of 320 samples follows every video frame.
inline std::string Framed(const Sample& s, uint32_t time, bool audio = false)
{
    std::string out;
    for (const Unit& u : s.units) {
        out += u.key ? KeyFrame(u.bytes, s.width, s.height, time) : VideoFrame(u.bytes);
        if (audio)
            out += AudioFrame(std::string(320, '\xD5'), 14);
    }
    return out;
}

// The library's entries, bound by name like the program binds them.
struct Api {
    void* lib = nullptr;
#define PLAYTEST_FN(name) decltype(&::PlayApi_##name) name = nullptr;
#define PLAYTEST_LIST(X)                                                                                   \
    X(InitDDraw) X(SetStreamOpenMode) X(OpenStream) X(CloseStream) X(StartPlay) X(StopPlay) X(PlayFast)    \
    X(PlaySlow) X(PlayPause) X(PlayOneByOneForhead) X(PlayOneByOneBack) X(GetPlayPos) X(SetPlayPos)        \
    X(PlaySound) X(StopSoundShare) X(StopSound) X(InputData) X(OpenAudioRecord) X(CloseAudioRecord)        \
    X(SetDisplayCallBack) X(CatchPic) X(SetColor) X(GetColor) X(GetBufferValue) X(GetSourceBufferRemain)   \
    X(ResetBuffer) X(ResetSourceBuffer) X(RefreshPlay) X(QueryInfo) X(StartDataRecord) X(StopDataRecord)   \
    X(OpenFile) X(CloseFile) X(SetFileRefCallBack) X(SetFileEndCallBack) X(SetVolume) X(GetVolume)         \
    X(SetDisplayBuf) X(SetParam) X(SetNeedDecodePasswordCallbackFun) X(OpenFileEx) X(OpenStreamEx)
    PLAYTEST_LIST(PLAYTEST_FN)
#undef PLAYTEST_FN

    Api()
    {
        std::string path = halvex::test::RuntimeDir() + "/libPlaySDK.so";
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(lib, nullptr) << dlerror();
#define PLAYTEST_BIND(name)                                                                                \
    name = reinterpret_cast<decltype(name)>(lib ? dlsym(lib, "PlayApi_" #name) : nullptr);                 \
    EXPECT_NE(reinterpret_cast<void*>(name), nullptr) << #name;
        PLAYTEST_LIST(PLAYTEST_BIND)
#undef PLAYTEST_BIND
    }
    // The library stays loaded: the program never unloads a player while it runs.
};

inline Api& api()
{
    static Api a;
    return a;
}

} // namespace playtest
