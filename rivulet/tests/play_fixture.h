// The stream client as an outside program loads it, with the real outside
// libraries beside it: binding, callbacks that record what they saw, and
// the judges (ffmpeg, ffprobe) the end-to-end tests share.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Rivulet.h"
#include "rtp_helpers.h"
#include "testsupport.h"

namespace playtest {

using namespace std::chrono_literals;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WaitUntil;

// Build directory of the client library. SetUp loads libRivulet.so from it and passes the same
// path to InitLib.
const std::string kBin = RIVULET_BIN_DIR;

using cordtest::Md5Hex;

// What the callbacks saw, for every stream index.
struct Seen {
    // Guards every container below, because the callbacks run on the library's threads while the
    // test thread reads the containers.
    std::mutex mutex;
    std::map<int, std::vector<std::string>> pictures;   // MD5 of each displayed picture
    // The width and height of the latest picture for each index; each new picture overwrites it.
    std::map<int, std::pair<int, int>> size;
    // The number of draw callbacks received for each index.
    std::map<int, int> draws;
    std::vector<std::pair<int, int>> messages;          // index, message

    // SetUp calls this because g_seen is one object shared by every test in the program.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        pictures.clear();
        size.clear();
        draws.clear();
        messages.clear();
    }
    size_t Pictures(int index)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // operator[] inserts an empty entry for an index not seen yet, so an unseen index reads as
        // 0. That insertion is why even a read takes the lock.
        return pictures[index].size();
    }
    int Draws(int index)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return draws[index];
    }
    std::string LastPicture(int index)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns an empty string when the index has no pictures yet.
        return pictures[index].empty() ? std::string() : pictures[index].back();
    }
    int Messages(int index, int message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Counts exact (index, message) pairs. For example, after (1,5), (2,5) and (1,5),
        // Messages(1, 5) is 2.
        return int(std::count(messages.begin(), messages.end(), std::make_pair(index, message)));
    }
};
// inline, so every translation unit shares this one object. The callbacks are registered with a
// null user pointer, so they reach it by name.
inline Seen g_seen;

// Stores only the MD5 of the picture bytes, so tests compare pictures by hash instead of keeping
// frames.
inline void OnDisplay(int index, char* picture, int size, int width, int height, int, int, void*)
{
    const std::string md5 = Md5Hex(picture, size_t(size));
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.pictures[index].push_back(md5);
    g_seen.size[index] = {width, height};
}

inline void OnDraw(int index, void*, void*)
{
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ++g_seen.draws[index];
}

inline void OnMessage(int index, int message, void*)
{
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.messages.emplace_back(index, message);
}

// Returns false when the program is missing so the caller can skip. Under CI a missing tool is
// also reported as a failure, not skipped silently.
inline bool NeedTool(const char* name)
{
    if (halvex::test::HasProgram(name))
        return true;
    if (halvex::test::UnderCi())
        ADD_FAILURE() << name << " is missing";
    return false;
}

// The recording's scale values in the order the server got them.
inline std::vector<std::string> Scales(const std::vector<std::string>& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log) {
        // Only lines that start with "PLAY " and contain " scale=" are used.
        const size_t at = line.find(" scale=");
        if (line.rfind("PLAY ", 0) == 0 && at != std::string::npos) {
            // The value runs from after "scale=" to the next space, or to the end of the line when
            // there is none, because the npos length then reaches past the end. For example, "PLAY
            // /a scale=0.5 cseq=3" gives "0.5".
            const std::string v = line.substr(at + 7, line.find(' ', at + 7) - at - 7);
            // A value of "-" is left out of the result.
            if (v != "-")
                out.push_back(v);
        }
    }
    return out;
}

inline int FramesIn(const std::string& file)
{
    // Makes ffprobe decode the first video stream and print only its frame count, since csv=p=0
    // drops the field name.
    const auto r = RunCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", file},
                              {}, 60s);
    // Returns -1 when ffprobe fails. atoi returns 0 when the output is not a number.
    if (r.exitCode != 0)
        return -1;
    return std::atoi(r.output.c_str());
}

class RivuletPlayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen.Clear();
        // RTLD_NOW makes missing symbols fail here, at load time, and not at the first call.
        lib_ = dlopen((kBin + "/libRivulet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        // A failed load stops SetUp here, and TearDown then does nothing because lib_ is null.
        ASSERT_NE(lib_, nullptr) << dlerror();
        Bind(InitLib, "Ondrel_InitLib");
        Bind(FiniLib, "Ondrel_FiniLib");
        Bind(Play, "Ondrel_Play");
        Bind(Stop, "Ondrel_Stop");
        Bind(Pause, "Ondrel_Pause");
        Bind(WillResetPlayWnd, "Ondrel_WillResetPlayWnd");
        Bind(DidResetPlayWnd, "Ondrel_DidResetPlayWnd");
        Bind(Resume, "Ondrel_Resume");
        Bind(Fast, "Ondrel_Fast");
        Bind(Slow, "Ondrel_Slow");
        Bind(FrameForward, "Ondrel_FrameForward");
        Bind(ChangeRange, "Ondrel_ChangeRange");
        Bind(GetScale, "Ondrel_GetScale");
        Bind(RefreshPlay, "Ondrel_RefreshPlay");
        Bind(StartSave, "Ondrel_StartSave");
        Bind(SwitchFile, "Ondrel_SwitchFile");
        Bind(StopSave, "Ondrel_StopSave");
        Bind(GetRecordFileSize, "Ondrel_GetRecordFileSize");
        Bind(JPEGCapture, "Ondrel_JPEGCapture");
        Bind(RigisterDrawFun, "Ondrel_RigisterDrawFun");
        Bind(SetDisplayCallBack, "Ondrel_SetDisplayCallBack");
        Bind(SetMessageHandler, "Ondrel_SetMessageHandler");
        Bind(LastError, "Ondrel_GetLastError");
        // InitLib gets the bin directory, presumably where the outside libraries are found. On
        // failure, the library's last error is printed.
        ASSERT_EQ(InitLib(kBin.c_str()), 0) << LastError();
        ASSERT_EQ(SetMessageHandler(OnMessage, nullptr), 0);
    }
    void TearDown() override
    {
        if (!lib_)
            return;
        // Stops every index that PlayWithCallbacks started and StopStream did not stop, and only
        // then calls FiniLib.
        for (int index : playing_)
            Stop(index);
        FiniLib();
        // libRivulet.so stays mapped: the outside libraries it loaded are
        // never unmapped either, and their threads may outlive a test.
    }
    template <typename Fn>
    void Bind(Fn& fn, const char* name)
    {
        // Binds by name at run time, while the decltype of each member checks the pointer type
        // against the Rivulet.h declaration at compile time.
        fn = reinterpret_cast<Fn>(dlsym(lib_, name));
        ASSERT_NE(fn, nullptr) << name;
    }
    // Ondrel_Play with the device account as the session text, both callbacks on.
    int PlayWithCallbacks(const std::string& url, int transport, const char* rangeStart = nullptr)
    {
        // The other arguments are passed as they stand: transport, 1, the optional range start,
        // and null.
        const int index = Play(url.c_str(), "YWRtaW46MTIzNDU=", transport, 1, rangeStart, nullptr);
        EXPECT_GE(index, 0) << LastError();
        if (index < 0)
            return -1;
        // Only a successful index is kept, so TearDown stops only streams that actually started.
        playing_.push_back(index);
        // EXPECT, not ASSERT, so a failed registration still returns the index and leaves it for
        // TearDown to stop.
        EXPECT_EQ(RigisterDrawFun(index, OnDraw, nullptr), 0);
        EXPECT_EQ(SetDisplayCallBack(index, OnDisplay, nullptr), 0);
        return index;
    }
    void StopStream(int index)
    {
        EXPECT_EQ(Stop(index), 0);
        // Removing the index keeps TearDown from stopping the same index a second time.
        playing_.erase(std::remove(playing_.begin(), playing_.end(), index), playing_.end());
    }

    void* lib_ = nullptr;
    std::vector<int> playing_;
    // Each pointer takes the type of the matching Ondrel_ export and is filled by Bind in SetUp.
    decltype(&Ondrel_InitLib) InitLib = nullptr;
    decltype(&Ondrel_FiniLib) FiniLib = nullptr;
    decltype(&Ondrel_Play) Play = nullptr;
    decltype(&Ondrel_Stop) Stop = nullptr;
    decltype(&Ondrel_Pause) Pause = nullptr;
    decltype(&Ondrel_WillResetPlayWnd) WillResetPlayWnd = nullptr;
    decltype(&Ondrel_DidResetPlayWnd) DidResetPlayWnd = nullptr;
    decltype(&Ondrel_Resume) Resume = nullptr;
    decltype(&Ondrel_Fast) Fast = nullptr;
    decltype(&Ondrel_Slow) Slow = nullptr;
    decltype(&Ondrel_FrameForward) FrameForward = nullptr;
    decltype(&Ondrel_ChangeRange) ChangeRange = nullptr;
    decltype(&Ondrel_GetScale) GetScale = nullptr;
    decltype(&Ondrel_RefreshPlay) RefreshPlay = nullptr;
    decltype(&Ondrel_StartSave) StartSave = nullptr;
    decltype(&Ondrel_SwitchFile) SwitchFile = nullptr;
    decltype(&Ondrel_StopSave) StopSave = nullptr;
    decltype(&Ondrel_GetRecordFileSize) GetRecordFileSize = nullptr;
    decltype(&Ondrel_JPEGCapture) JPEGCapture = nullptr;
    decltype(&Ondrel_RigisterDrawFun) RigisterDrawFun = nullptr;
    decltype(&Ondrel_SetDisplayCallBack) SetDisplayCallBack = nullptr;
    decltype(&Ondrel_SetMessageHandler) SetMessageHandler = nullptr;
    decltype(&Ondrel_GetLastError) LastError = nullptr;
};

} // namespace playtest
