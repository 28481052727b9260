// Shared helpers of the player and adapter tests: the SDK folder pointed at
// the runtime folder (real helper libraries), at an empty folder (none) or
// at a folder holding the scripted stand-in under the helper names.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakelib/fakelib.h"
#include "globalctrl/GlobalCtrl.h"
#include "testsupport.h"

namespace playertest {

using halvex::test::RunCommand;
using halvex::test::TempDir;

// The last error needs the global control started (its per-thread slot).
class GlobalCtrlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(GetGlobalCtrl()->Init(), 0); }
    void TearDown() override { GetGlobalCtrl()->Fini(); }
};

inline uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

inline void SetLastError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

// Holds one reference of the real helper libraries for the whole process.
// The SDK still counts, loads and frees its own reference; the files just stay
// mapped, because FFmpeg keeps process-wide allocations that LeakSanitizer
// would report as leaks once the module that points at them is unmapped.
// (Real unloading is proven with the scripted stand-in.)
inline void KeepRuntimeLibrariesMapped()
{
    static const bool once = [] {
        for (const char* name : {"libGlimmer.so", "libMorphex.so", "libTideguard.so"}) {
            const std::string path = halvex::test::RuntimeDir() + "/" + name;
            EXPECT_NE(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
        }
        return true;
    }();
    (void)once;
}

// Points the helper-library loader at `dir` while it lives.
class SdkDirectory {
public:
    explicit SdkDirectory(const std::string& dir) { GlobalCtrlInstance::SetSdkDirectoryForTest(dir.c_str()); }
    ~SdkDirectory() { GlobalCtrlInstance::SetSdkDirectoryForTest(nullptr); }
    SdkDirectory(const SdkDirectory&) = delete;
    SdkDirectory& operator=(const SdkDirectory&) = delete;
};

// A folder with the scripted stand-in under every helper's file name.
class FakeLibs {
public:
    FakeLibs() : sdk_(dir_.path())
    {
        for (const char* name : {"libGlimmer.so", "libMorphex.so", "libTideguard.so"})
            std::filesystem::copy_file(ZPLAYER_FAKELIB_PATH, dir_.file(name));
    }

    // The state of the copy the SDK loaded under `name`; null while it is
    // not loaded.
    FakeLibState* State(const std::string& name) const
    {
        const std::string path = dir_.file(name);
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            return nullptr;
        auto fn = reinterpret_cast<FakeLibStateFn>(dlsym(handle, "FakeLib_State"));
        FakeLibState* state = fn ? fn() : nullptr;
        dlclose(handle);  // drops only the reference taken here
        return state;
    }

    bool Loaded(const std::string& name) const { return State(name) != nullptr; }

    // Keeps the loaded copy mapped after the SDK frees it, so that what it
    // saw can still be read; dlclose the handle afterwards.
    void* Pin(const std::string& name) const
    {
        const std::string path = dir_.file(name);
        return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    }

private:
    TempDir dir_;
    SdkDirectory sdk_;
};

// A small H.264 test pattern (Annex-B, no B frames, key frame every 10).
inline std::string MakeH264(const TempDir& dir, const std::string& name, int w, int h, double seconds)
{
    const std::string out = dir.file(name);
    auto r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25", "-t",
                         std::to_string(seconds), "-c:v", "libx264", "-g", "10", "-bf", "0", "-pix_fmt",
                         "yuv420p", "-f", "h264", out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return out;
}

// Frames of the first video stream as ffprobe decodes them; -1 when it cannot.
inline int ProbeFrames(const std::string& path)
{
    auto r = RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                         "stream=nb_read_frames", "-of", "csv=p=0", path});
    if (r.exitCode != 0)
        return -1;
    return std::atoi(r.output.c_str());
}

// "WxH" of the first video stream, or "" when ffprobe cannot read it.
inline std::string ProbeSize(const std::string& path)
{
    auto r = RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=width,height", "-of", "csv=p=0:s=x", path});
    if (r.exitCode != 0)
        return "";
    std::string s = r.output.substr(0, r.output.find('\n'));
    while (!s.empty() && (s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

inline std::vector<std::string> Split(const std::string& s, size_t chunk)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); i += chunk)
        out.push_back(s.substr(i, chunk));
    return out;
}

} // namespace playertest
