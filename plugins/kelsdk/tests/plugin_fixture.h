// The plug-in loaded by path and bound by name, as the host does, and a
// device of its family from devsim; plus a reader of the common frame format.
#pragma once

#include "devsim/quorlib_device.h"
#include "testsupport.h"

#include <Orvo_Plugin.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelsdk_test {

using Bytes = std::vector<uint8_t>;

struct Plugin {
    void* handle = nullptr;
#define KELSDK_TEST_FIELD(n, name) PFN_##name name = nullptr;
    ORVO_EXPORTS(KELSDK_TEST_FIELD)
#undef KELSDK_TEST_FIELD

    bool Load()
    {
        const std::string path = halvex::test::RuntimeDir() + "/libKELSDK.so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
#define KELSDK_TEST_BIND(n, name) name = reinterpret_cast<PFN_##name>(dlsym(handle, #name));
        ORVO_EXPORTS(KELSDK_TEST_BIND)
#undef KELSDK_TEST_BIND
        return true;
    }
};

inline constexpr int kFac = 0;

// The device library's bound on a send's wait for room, and on its wait for
// another sender of the same link.
inline constexpr std::chrono::seconds kSendBound{5};

// Lets a device read again when it goes out of scope, however the test ends:
// calls still blocked on the device then return and their threads join.
struct ReadingResumed {
    devsim::quor::Device* device;
    ~ReadingResumed() { device->PauseReading(false); }
};

class KelsdkPlugin : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(plugin.Load()) << dlerror();
        ASSERT_TRUE(plugin.Orvo_InitSDK(kFac));
    }
    // The library is released before the devices stop, so a device going
    // away never reports a broken link into a finished test.
    void TearDown() override
    {
        if (plugin.Orvo_UnInitSDK)
            plugin.Orvo_UnInitSDK();
        devices.clear();
    }

    devsim::quor::Device* StartDevice(devsim::quor::Config config = {})
    {
        devices.push_back(std::make_unique<devsim::quor::Device>(std::move(config)));
        std::string error;
        EXPECT_TRUE(devices.back()->Start(&error)) << error;
        return devices.back().get();
    }

    int Login(const devsim::quor::Device& device, LOGIN_DEVICE_INFO* info = nullptr,
              const char* password = "12345")
    {
        LOGIN_DEVICE_INFO local{};
        return plugin.Orvo_LoginDevice("127.0.0.1", device.Port(), "admin", password,
                                       info ? info : &local, 0);
    }

    // A talk on a new login to `device`, its stream open there; the device's
    // audio is not kept. 0 on failure.
    int StartQuietTalk(const devsim::quor::Device& device)
    {
        const int login = Login(device);
        EXPECT_GT(login, 0);
        TALK_FORMAT_ENTRY format{2, 16, 8000, 0};
        const auto ignore = [](int, char*, int, uint8_t, void*) {};
        const int talk = login > 0 ? plugin.Orvo_StartTalk(login, &format, ignore, nullptr) : 0;
        if (talk <= 0 || !halvex::test::WaitUntil([&] { return device.OpenStreams() == 1; }))
            return 0;
        return talk;
    }

    // Stalls `device` and starts a configuration read of `login` there on a
    // thread of its own; returns once the device holds the read, which keeps
    // the plug-in's manager up to its 5 s limit. The thread is joined at the
    // latest when the returned object goes, also when an assertion ends the
    // test early.
    std::jthread StalledConfigRead(devsim::quor::Device& device, int login)
    {
        device.SetStall(true);
        const int before = device.StalledRequests();
        std::jthread read([this, login] {
            std::vector<uint8_t> record(396);
            EXPECT_FALSE(plugin.Orvo_GetDevConfig(login, 17, 0, record.data(), 5000, 0, true));
        });
        EXPECT_TRUE(halvex::test::WaitUntil([&] { return device.StalledRequests() > before; },
                                            std::chrono::seconds(5)));
        return read;
    }

    Plugin plugin;
    std::vector<std::unique_ptr<devsim::quor::Device>> devices;
};

// Collects the bytes of a stream callback and splits them into frames.
struct Collected {
    std::mutex lock;
    Bytes bytes;
    std::atomic<int> calls{0};
    std::vector<std::pair<unsigned, unsigned>> positions;

    static void Data(int, int, char* buffer, int length, void* user)
    {
        auto* self = static_cast<Collected*>(user);
        std::lock_guard<std::mutex> g(self->lock);
        self->bytes.insert(self->bytes.end(), buffer, buffer + length);
        ++self->calls;
    }
    static void Pos(int, unsigned total, unsigned current, void* user)
    {
        auto* self = static_cast<Collected*>(user);
        std::lock_guard<std::mutex> g(self->lock);
        self->positions.emplace_back(total, current);
    }
    Bytes Snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        return bytes;
    }
    std::vector<std::pair<unsigned, unsigned>> Positions()
    {
        std::lock_guard<std::mutex> g(lock);
        return positions;
    }
};

struct Frame {
    uint8_t kind; // 0xFD, 0xFC, 0xF0
    Bytes header;
    Bytes payload;
};

inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Splits a byte stream of the common frame format; false at the first byte
// that does not start a well-formed frame. A trailing partial frame is left.
inline bool SplitFrames(const Bytes& b, std::vector<Frame>* frames)
{
    size_t off = 0;
    while (off + 8 <= b.size()) {
        const uint8_t* p = b.data() + off;
        if (p[0] != 0 || p[1] != 0 || p[2] != 1)
            return false;
        size_t header = 8, length = 0;
        if (p[3] == 0xFD) {
            if (off + 16 > b.size())
                break;
            header = 16;
            length = Le32(p + 12);
            if (p[4] != 2)
                return false;
        } else if (p[3] == 0xFC) {
            length = Le32(p + 4);
        } else if (p[3] == 0xF0) {
            length = size_t(p[6]) | size_t(p[7]) << 8;
        } else {
            return false;
        }
        if (off + header + length > b.size())
            break;
        frames->push_back({p[3], Bytes(p, p + header), Bytes(p + header, p + header + length)});
        off += header + length;
    }
    return true;
}

inline uint32_t PackedTime(time_t t)
{
    struct tm lt {};
    localtime_r(&t, &lt);
    return OrvoPackFrameTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                             lt.tm_sec);
}

} // namespace kelsdk_test
