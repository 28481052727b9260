// A simulated device with its playback service, a logged-in user and the
// playback engine started: what every playback test against the device
// starts from.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/playback_service.h"
#include "globalctrl/GlobalCtrl.h"
#include "messcallback/MessCallBack.h"
#include "testsupport.h"
#include "vod/NetVOD.h"

namespace vodtest {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Reads the global last-error code so failed calls can report it in assertion messages.
inline uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

// What the data callbacks deliver, in order.
struct Sink {
    // Guards `blocks`, because callbacks append while test code reads.
    std::mutex mu;
    std::vector<std::pair<int32_t, std::string>> blocks;

    // A null data pointer is stored as an empty string with its type, so Count counts it and Bytes
    // adds nothing for it.
    static void Callback(int32_t, int32_t type, char* data, uint32_t length, void* user)
    {
        auto* self = static_cast<Sink*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->blocks.emplace_back(type, data != nullptr ? std::string(data, length) : std::string());
    }
    size_t Count(int32_t type)
    {
        std::lock_guard<std::mutex> lock(mu);
        size_t n = 0;
        for (auto& b : blocks)
            n += b.first == type;
        return n;
    }
    size_t Bytes(int32_t type)
    {
        std::lock_guard<std::mutex> lock(mu);
        size_t n = 0;
        for (auto& b : blocks)
            n += b.first == type ? b.second.size() : 0;
        return n;
    }
    std::string Joined(int32_t type)
    {
        std::lock_guard<std::mutex> lock(mu);
        std::string out;
        for (auto& b : blocks)
            if (b.first == type)
                out += b.second;
        return out;
    }
    // Returns a copy taken under the lock and leaves `blocks` in place.
    std::vector<std::pair<int32_t, std::string>> Take()
    {
        std::lock_guard<std::mutex> lock(mu);
        return blocks;
    }
};

struct Exceptions {
    std::mutex mu;
    std::vector<std::pair<uint32_t, int32_t>> seen;   // type, play handle

    // Stores the callback's type and value and ignores its second argument.
    static void Callback(uint32_t type, int32_t, int32_t value, void* user)
    {
        auto* self = static_cast<Exceptions*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->seen.emplace_back(type, value);
    }
    int Count(uint32_t type)
    {
        std::lock_guard<std::mutex> lock(mu);
        int n = 0;
        for (auto& s : seen)
            n += s.first == type;
        return n;
    }
};

// A play window token: on Linux any non-null value asks for a player.
inline void* const kWindow = reinterpret_cast<void*>(uintptr_t(0x1234));

class VodTest : public ::testing::Test {
protected:
    // Global control must be initialised before the SDK directory and exception callback are set.
    // The engine is then initialised once here, and Start raises its count again for each session.
    void SetUp() override
    {
        ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
        GlobalCtrlInstance::SetSdkDirectoryForTest(halvex::test::RuntimeDir().c_str());
        GetMsgCallBackInstance()->SetExceptionCallBack(0, nullptr, &Exceptions::Callback, &exceptions);
        engine = GetNetVODEngine();
        engine->Init();
    }
    // Stops every handle still recorded before Fini. It then resets the service ahead of stopping
    // the device, and clears the clock and player-factory overrides so the next test starts from
    // defaults.
    void TearDown() override
    {
        for (int h : handles)
            engine->StopVOD(h);
        GetGlobalCtrl()->Fini();
        GlobalCtrlInstance::SetSdkDirectoryForTest(nullptr);
        service.reset();
        device.Stop();
        SetVODClock(nullptr);
        SetVODPlayerFactory(nullptr, nullptr);
    }

    // A nonzero version replaces the device info before anything starts. The service is built on
    // the device before Start, and login must give a user of at least 0.
    void StartDevice(devsim::PlaybackConfig config = {}, uint32_t version = 0)
    {
        if (version != 0) {
            devsim::DeviceInfo info;
            info.version = version;
            device.SetDeviceInfo(info);
        }
        service = std::make_unique<devsim::PlaybackService>(device, std::move(config));
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << LastError();
    }

    VOD_START_PARAM FileParam(int32_t kind = VOD_KIND_FILE, uint32_t command = vodwire::kCmdFileRequest,
                              void* window = nullptr)
    {
        VOD_START_PARAM p = {};
        p.kind = kind;
        p.command = command;
        p.userId = user;
        std::strcpy(p.area.fileName, "ch01_20240517134530.mpg");
        p.window = window;
        return p;
    }
    VOD_START_PARAM TimeParam(int32_t kind, uint32_t command, void* window = nullptr)
    {
        VOD_START_PARAM p = {};
        p.kind = kind;
        p.command = command;
        p.userId = user;
        p.area.time.channel = 1;
        p.area.time.start = {2024, 5, 17, 13, 45, 30};
        p.area.time.end = {2024, 5, 17, 14, 0, 0};
        p.window = window;
        return p;
    }

    // Starts a session and sets the first data callback; -1 on failure.
    int Start(VOD_START_PARAM p, Sink* sink = nullptr)
    {
        int handle = -1;
        // Each stop lowers the engine's usage count: each start raises it.
        engine->Init();
        // A failed start returns -1 before the handle is recorded, so TearDown never stops it.
        if (engine->StartVOD(&p, &handle) != 0)
            return -1;
        // Recorded so TearDown stops any session a test leaves running.
        handles.push_back(handle);
        if (sink != nullptr)
            engine->SetDataCallBack(handle, &Sink::Callback, sink);
        return handle;
    }
    void Stop(int handle)
    {
        engine->StopVOD(handle);
        // Removing the handle keeps TearDown from stopping it a second time.
        handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
    }
    uint32_t Pos(int handle)
    {
        // If GetPos does not write a position, the caller sees 0xDEAD rather than 0.
        uint32_t pos = 0xDEAD;
        engine->GetPos(handle, &pos);
        return pos;
    }

    devsim::Device device;
    std::unique_ptr<devsim::PlaybackService> service;
    // Set from GetNetVODEngine in SetUp.
    CNetVODEngine* engine = nullptr;
    // Stays -1 until StartDevice logs in. The parameter builders copy it into every request.
    int user = -1;
    std::vector<int> handles;
    Exceptions exceptions;
};

} // namespace vodtest
