// Firmware upgrades through the upgrade exports against the simulated
// device: plain and multi-block scrambled files (made by a small Python
// scrambler written here), block selection by match value, pacing and
// progress, the states the device or the link ends in, refused files, the
// alarm-device upgrade, both kinds side by side, a device that stops
// reading mid-image, and the push-mode resume on a connection the test
// opens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/upgrade_service.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/VarnProtocolInstance.h"
#include "login/UserCtrl.h"
#include "testsupport.h"
#include "transfer/NetUpgrade.h"
#include "transfer/TransferCommon.h"
#include "transfer_rig.h"
#include "zan_wire_constants.h"

namespace {

using halvex::test::TempDir;
using halvex::test::WaitUntil;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Writes upgrade files from a block list: each block is a header of
// `header` bytes (magic, header length at +8, match value at +20, the two
// length words at L-12 and L-8) scrambled with the key, then its image.
constexpr const char* kScrambler = R"PY(
import struct, sys
key = bytes.fromhex(sys.argv[1])
out = sys.argv[2]
data = b''
for block in sys.argv[3:]:
    header_len, match, image_len, fill, first_word, second_word = (int(x, 0) for x in block.split(','))
    h = bytearray(header_len)
    h[0:4] = b'ZQNV'
    struct.pack_into('<I', h, 8, header_len)
    struct.pack_into('<I', h, 20, match)
    if header_len >= 12:
        struct.pack_into('<I', h, header_len - 12, first_word if first_word >= 0 else header_len)
        struct.pack_into('<I', h, header_len - 8, second_word if second_word >= 0 else image_len)
    scrambled = bytes(b ^ key[((n % 16) + (n // 16)) % 16] for n, b in enumerate(h))
    data += scrambled + bytes([fill]) * image_len
open(out, 'wb').write(data)
)PY";

struct Block {
    uint32_t header;
    uint32_t match;
    uint32_t image;
    uint8_t fill;
    int64_t first = -1;    // length words; -1: header and image length
    int64_t second = -1;
};

std::string Hex(const uint8_t* p, size_t n)
{
    std::ostringstream out;
    for (size_t i = 0; i < n; ++i) {
        static const char* digits = "0123456789abcdef";
        out << digits[p[i] >> 4] << digits[p[i] & 15];
    }
    return out.str();
}

Bytes Slice(const std::string& s, size_t from, size_t n)
{
    return Bytes(s.begin() + long(from), s.begin() + long(from + n));
}

class Upgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZAN_Init());
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        SetAlarmUpgradePauseForTest(10);
    }
    void TearDown() override
    {
        SetTransferRecvTimeoutForTest(0, 0);
        SetAlarmUpgradePauseForTest(0);
        SetUpgradePushSenderForTest(nullptr);
        SetLinkSendBufferForTest(0);
        ZAN_Logout(user);
        ZAN_Cleanup();
        device.Stop();
    }

    // A scrambled file of `blocks`; empty when python3 is missing.
    std::string Scrambled(const std::string& name, const std::vector<Block>& blocks)
    {
        if (!halvex::test::HasProgram("python3"))
            return {};
        const std::string script = dir.file("scramble.py");
        halvex::test::WriteFile(script, kScrambler);
        std::vector<std::string> argv = {"python3", script, Hex(zanwire::kUpgradeScrambleKey, 16), dir.file(name)};
        for (const Block& b : blocks) {
            std::ostringstream args;
            args << b.header << ',' << b.match << ',' << b.image << ',' << int(b.fill) << ',' << b.first << ','
                 << b.second;
            argv.push_back(args.str());
        }
        const auto result = halvex::test::RunCommand(argv);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return halvex::test::ReadFile(dir.file(name));
    }
    std::string Plain(const std::string& name, size_t size)
    {
        std::string data(size, '\0');
        std::mt19937 random(7);
        for (char& c : data)
            c = char(random());
        data[0] = 'P';   // never the magic
        halvex::test::WriteFile(dir.file(name), data);
        return data;
    }
    int WaitState(int handle, int want)
    {
        int state = -2;
        WaitUntil([&] { return (state = ZAN_GetUpgradeState(handle)) == want; }, 15s);
        return state;
    }

    TempDir dir;
    devsim::Device device;
    devsim::UpgradeService service{device};
    int user = -1;
};

// A file without the magic goes whole with its length prefix, in LAN
// packets of 36864 bytes; a device that never acknowledges does not stop
// it; no progress packet: the step reads -1.
TEST_F(Upgrade, PlainFileWholeInLanPackets)
{
    devsim::UpgradeConfig config;
    config.ackType = 0;
    service.SetConfig(config);
    const std::string file = Plain("plain.bin", 100000);
    const int handle = ZAN_Upgrade(user, dir.file("plain.bin").c_str());
    ASSERT_GE(handle, 0) << ZAN_GetLastError();
    ASSERT_LT(handle, 512);
    EXPECT_EQ(WaitState(handle, 1), 1);
    EXPECT_EQ(ZAN_GetUpgradeProgress(handle), 100);
    int sub = -5;
    EXPECT_EQ(ZAN_GetUpgradeStep(handle, &sub), -1);
    ASSERT_TRUE(service.WaitForImages(1, 5s));
    const devsim::ReceivedImage image = service.Images()[0];
    EXPECT_EQ(image.command, 0x30B00u);
    EXPECT_TRUE(image.request.empty());
    ASSERT_TRUE(image.prefix.has_value());
    EXPECT_EQ(*image.prefix, 100004u);
    EXPECT_EQ(image.data, Slice(file, 0, file.size()));
    // 4 + 100000 bytes: 36864, 36864, 26276, each sent after the wait for
    // an acknowledgement that never comes.
    ASSERT_GE(image.bursts.size(), 2u);
    size_t sum = 0;
    for (size_t i = 0; i + 1 < image.bursts.size(); ++i) {
        sum += image.bursts[i];
        EXPECT_EQ((sum + 4) % 0x9000, 0u) << i;   // the prefix was read apart
    }
    EXPECT_TRUE(ZAN_CloseUpgradeHandle(handle));
    EXPECT_FALSE(ZAN_CloseUpgradeHandle(handle));
}

// Three blocks: only the block whose match value the device answers is
// sent, from its header's first byte, byte-equal; progress packets give
// step, sub-step and progress.
TEST_F(Upgrade, ScrambledFileSendsTheMatchingBlock)
{
    const std::string file = Scrambled("three.bin", {{128, 0x11, 5000, 0xA1}, {256, 0x22, 70000, 0xB2},
                                                     {128, 0x33, 3000, 0xC3}});
    if (file.empty())
        HALVEX_PEER_MISSING("python3 is not installed");
    devsim::UpgradeConfig config;
    config.matchValue = 0x22;
    config.endType = 0;   // stays upgrading until closed
    service.SetConfig(config);
    const int handle = ZAN_Upgrade(user, dir.file("three.bin").c_str());
    ASSERT_GE(handle, 0) << ZAN_GetLastError();
    ASSERT_TRUE(service.WaitForImages(1, 10s));
    const devsim::ReceivedImage image = service.Images()[0];
    ASSERT_TRUE(image.prefix.has_value());
    EXPECT_EQ(*image.prefix, 256u + 70000u + 4u);
    EXPECT_EQ(image.data, Slice(file, 128 + 5000, 256 + 70000));
    EXPECT_TRUE(WaitUntil([&] { return ZAN_GetUpgradeProgress(handle) == 100; }));
    int sub = 0;
    EXPECT_EQ(ZAN_GetUpgradeStep(handle, &sub), 3);
    EXPECT_EQ(sub, 7);
    EXPECT_EQ(ZAN_GetUpgradeState(handle), 2);
    EXPECT_TRUE(ZAN_CloseUpgradeHandle(handle));
}

// The match-value-0 rules and a file whose blocks name no device's value.
TEST_F(Upgrade, BlockChoiceByMatchValue)
{
    struct Case {
        const char* name;
        bool queryFails;
        uint32_t deviceMatch;
        uint32_t firstMatch;
        bool wholeFile;
    } cases[] = {
        {"query fails, first block for 0", true, 0, 0, false},
        {"query fails, first block for 5", true, 0, 5, true},
        {"no block matches", false, 0x99, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Scrambled("two.bin", {{64, c.firstMatch, 1000, 1}, {64, 6, 2000, 2}});
        if (file.empty())
            HALVEX_PEER_MISSING("python3 is not installed");
        devsim::UpgradeConfig config;
        config.imageQueryFails = c.queryFails;
        config.matchValue = c.deviceMatch;
        service.SetConfig(config);
        const size_t before = service.Images().size();
        const int handle = ZAN_Upgrade(user, dir.file("two.bin").c_str());
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(service.WaitForImages(before + 1, 10s));
        const devsim::ReceivedImage image = service.Images()[before];
        EXPECT_EQ(image.data, c.wholeFile ? Slice(file, 0, file.size()) : Slice(file, 0, 1064));
        EXPECT_EQ(WaitState(handle, 1), 1);
        EXPECT_TRUE(ZAN_CloseUpgradeHandle(handle));
    }
}

// How the device or the link ends an upgrade.
TEST_F(Upgrade, EndStates)
{
    struct Case {
        uint32_t endType;
        bool drop;
        int state;
        Bytes endFrame;
    } cases[] = {{22, false, 3, {}},
                 {23, false, 3, {}},
                 {38, false, 5, {}},
                 {0, false, 4, {}},
                 {1, true, 4, {}},
                 {1, false, 4, {0, 0, 0, 6, 0, 1}},   // a frame too short for its type word
                 {1, false, 4, {0, 0, 0, 4}}};        // a frame of nothing but its length
    Plain("small.bin", 5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.endType << (c.drop ? " drop" : "") << " frame " << c.endFrame.size());
        // Only the silent device meets the shortened time-outs.
        SetTransferRecvTimeoutForTest(c.endType == 0 ? 50 : 0, c.endType == 0 ? 4 : 0);
        devsim::UpgradeConfig config;
        config.endType = c.endType;
        config.dropAfterImage = c.drop;
        config.endFrame = c.endFrame;
        service.SetConfig(config);
        const int handle = ZAN_Upgrade(user, dir.file("small.bin").c_str());
        ASSERT_GE(handle, 0);
        EXPECT_EQ(WaitState(handle, c.state), c.state);
        EXPECT_TRUE(ZAN_CloseUpgradeHandle(handle));
    }
}

// A header that does not hold together refuses the file: nothing of it
// goes out, the state is 3 and the link is closed.
TEST_F(Upgrade, CorruptedBlocksAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* name;
        std::vector<Block> blocks;
    } cases[] = {
        {"header of 32 bytes", {{32, 1, 100, 1}}},
        {"length words summing to 0", {{64, 7, 100, 1, 0, 0}}},
        {"block past the end", {{64, 7, 100, 1, 64, 5000}}},
        {"header above 1 MiB", {{64, 7, 100, 1, -1, -1}}},
        {"second block shorter than its header", {{64, 7, 100, 1}, {64, 8, 100, 2, 10, 10}}},
    };
    devsim::UpgradeConfig config;
    config.matchValue = 8;
    service.SetConfig(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = Scrambled("bad.bin", c.blocks);
        if (file.empty())
            HALVEX_PEER_MISSING("python3 is not installed");
        if (std::string(c.name) == "header above 1 MiB") {
            // Rewrite the scrambled length word to 0x100001.
            const uint8_t plain[4] = {0x01, 0x00, 0x10, 0x00};
            for (int i = 0; i < 4; ++i)
                file[8 + i] = char(plain[i] ^ zanwire::kUpgradeScrambleKey[((8 + i) % 16 + (8 + i) / 16) % 16]);
            halvex::test::WriteFile(dir.file("bad.bin"), file);
        }
        const size_t before = service.Images().size();
        const int handle = ZAN_Upgrade(user, dir.file("bad.bin").c_str());
        ASSERT_GE(handle, 0);
        EXPECT_EQ(WaitState(handle, 3), 3);
        ASSERT_TRUE(service.WaitForImages(before + 1, 10s));
        const devsim::ReceivedImage image = service.Images()[before];
        EXPECT_FALSE(image.prefix.has_value());
        EXPECT_TRUE(image.data.empty());
        EXPECT_TRUE(ZAN_CloseUpgradeHandle(handle));
    }
}

TEST_F(Upgrade, Refusals)
{
    EXPECT_EQ(ZAN_Upgrade(user, nullptr), -1);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(ZAN_Upgrade(user, dir.file("missing.bin").c_str()), -1);
    EXPECT_EQ(ZAN_GetLastError(), 35u);
    EXPECT_EQ(ZAN_Upgrade(user + 1, dir.file("missing.bin").c_str()), -1);
    EXPECT_EQ(ZAN_GetUpgradeState(3), -1);
    EXPECT_EQ(ZAN_GetUpgradeState(-1), -1);
    EXPECT_FALSE(ZAN_CloseUpgradeHandle(700));
    // Engine level: types other than 0-3, and type parameters of the wrong length.
    Plain("p.bin", 100);
    CNetUpgradeEngine* engine = GetNetUpgradeEngine();
    engine->Init();
    int handle = -1;
    const uint8_t param[24] = {};
    for (auto [type, length] : {std::pair{4, 0u}, {-1, 0u}, {2, 3u}, {3, 4u}}) {
        EXPECT_EQ(engine->StartUpgrade(user, type, dir.file("p.bin").c_str(), &handle, param, length), -1)
            << type << " " << length;
    }
    EXPECT_EQ(engine->StartUpgrade(user, 0, dir.file("p.bin").c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(engine->GetUpgradeState(0, nullptr), -1);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_TRUE(service.Images().empty());
}

// The alarm-device upgrade: the probe accepted, a 44-byte start and
// packets of 1028 bytes each after a progress packet; handles above 512.
TEST_F(Upgrade, AlarmDeviceUpgrade)
{
    devsim::UpgradeConfig config;
    config.alarmDevice = true;
    service.SetConfig(config);
    struct Case {
        size_t size;
        std::vector<uint32_t> packets;
    } cases[] = {{3000, {1028, 1028, 916}}, {40, {4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string file = Plain("alarm.bin", c.size);
        const size_t before = service.Images().size();
        const int handle = ZAN_Upgrade(user, dir.file("alarm.bin").c_str());
        ASSERT_GE(handle, 512) << ZAN_GetLastError();
        EXPECT_EQ(GetGlobalCtrl()->GetUpgradeKind(), 1);
        EXPECT_EQ(WaitState(handle, 1), 1);
        EXPECT_EQ(ZAN_GetUpgradeProgress(handle), 100);
        ASSERT_TRUE(service.WaitForImages(before + 1, 5s));
        const devsim::ReceivedImage image = service.Images()[before];
        EXPECT_EQ(image.command, 0x11124Du);
        ASSERT_EQ(image.request.size(), 44u);
        EXPECT_EQ(ntohl(*reinterpret_cast<const uint32_t*>(image.request.data())), c.size);
        EXPECT_EQ(Bytes(image.request.begin() + 4, image.request.end()), Slice(file, 0, 40));
        EXPECT_EQ(image.data, Slice(file, 40, c.size - 40));
        EXPECT_EQ(image.packetLengths, c.packets);
        int sub = 0;
        EXPECT_EQ(ZAN_GetUpgradeStep(handle, &sub), -1);   // never the alarm-device upgrade's
        EXPECT_TRUE(ZAN_CloseUpgradeHandle(handle));
        EXPECT_EQ(GetGlobalCtrl()->GetUpgradeKind(), 0);
    }
    Plain("short.bin", 39);
    EXPECT_EQ(ZAN_Upgrade(user, dir.file("short.bin").c_str()), -1);
}

// Two upgrades of the two kinds are read and closed each through its own
// engine, whatever kind the later one chose.
TEST_F(Upgrade, BothKindsSideBySide)
{
    devsim::UpgradeConfig config;
    config.endType = 0;
    service.SetConfig(config);
    Plain("net.bin", 20000);
    const int net = ZAN_Upgrade(user, dir.file("net.bin").c_str());
    ASSERT_GE(net, 0);
    ASSERT_LT(net, 512);
    ASSERT_TRUE(service.WaitForImages(1, 5s));
    config.alarmDevice = true;
    config.endType = 1;
    service.SetConfig(config);
    Plain("alarm.bin", 2000);
    const int alarm = ZAN_Upgrade(user, dir.file("alarm.bin").c_str());
    ASSERT_GE(alarm, 512);
    EXPECT_EQ(WaitState(alarm, 1), 1);
    EXPECT_EQ(ZAN_GetUpgradeState(net), 2);
    EXPECT_TRUE(ZAN_CloseUpgradeHandle(net));
    EXPECT_EQ(ZAN_GetUpgradeState(alarm), 1);
    EXPECT_TRUE(ZAN_CloseUpgradeHandle(alarm));
}

// A logout closes the user's running upgrade; the device sees its link end.
TEST_F(Upgrade, LogoutClosesARunningUpgrade)
{
    devsim::UpgradeConfig config;
    config.endType = 0;
    service.SetConfig(config);
    Plain("run.bin", 10000);
    const int handle = ZAN_Upgrade(user, dir.file("run.bin").c_str());
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(service.WaitForImages(1, 5s));
    EXPECT_EQ(ZAN_GetUpgradeState(handle), 2);
    ASSERT_TRUE(ZAN_Logout(user));
    user = -1;
    EXPECT_EQ(ZAN_GetUpgradeState(handle), -1);
    EXPECT_TRUE(WaitUntil([&] { return device.OpenConnections() == 0; }));
}

// A device that stops reading mid-image for longer than the client's send
// bound and then reads on receives the file's bytes exactly once: a send
// cut off part way resumes where it stopped, never repeating the packet.
TEST_F(Upgrade, DeviceThatStopsReadingGetsEveryByteOnce)
{
    devsim::UpgradeConfig config;
    config.receiveBuffer = 16 << 10;
    config.pauseAfter = 256 << 10;
    config.pauseMs = 1500;   // three times the send bound
    service.SetConfig(config);
    // With the device's buffer, the client's holds less than two packets:
    // the send that meets the pause is always cut part way.
    SetLinkSendBufferForTest(8 << 10);
    const std::string file = Plain("stall.bin", 2u << 20);
    const int handle = ZAN_Upgrade(user, dir.file("stall.bin").c_str());
    ASSERT_GE(handle, 0) << ZAN_GetLastError();
    ASSERT_TRUE(service.WaitForImages(1, 30s));
    const devsim::ReceivedImage image = service.Images()[0];
    ASSERT_TRUE(image.prefix.has_value());
    EXPECT_EQ(*image.prefix, file.size() + 4);
    ASSERT_EQ(image.data.size(), file.size());
    const auto differ = std::mismatch(image.data.begin(), image.data.end(), file.begin(),
                                      [](uint8_t a, char b) { return a == uint8_t(b); });
    EXPECT_TRUE(differ.first == image.data.end())
        << "the device's bytes part from the file's at " << (differ.first - image.data.begin());
    EXPECT_EQ(WaitState(handle, 1), 1);
    EXPECT_TRUE(ZAN_CloseUpgradeHandle(handle));
}

// Push mode at engine level: the resume exchange names the session and the
// file length; a device holding the file's first bytes resumes at its
// offset without a prefix, one holding other bytes gets the file from 0.
struct ResumeDevice {
    static inline Bytes request;
    static inline Bytes reply;
    static int Send(int, uint32_t command, const void* body, uint32_t length, void* out, uint32_t size,
                    uint32_t* received)
    {
        if (command != kCmdUpgrade)
            return -1;   // the image query fails: match value 0
        request.assign(static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + length);
        const uint32_t n = uint32_t(reply.size()) < size ? uint32_t(reply.size()) : size;
        std::memcpy(out, reply.data(), n);
        *received = n;
        return 0;
    }
};

TEST_F(Upgrade, PushModeResume)
{
    const std::string file = Plain("push.bin", 50000);
    SetUpgradePushSenderForTest(&ResumeDevice::Send);
    CNetUpgradeEngine* engine = GetNetUpgradeEngine();
    struct Case {
        const char* name;
        bool sameHead;
        uint32_t offset;
    } cases[] = {{"same head", true, 20000}, {"other head", false, 20000}, {"offset 0", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes head = Slice(file, 0, 100);
        if (!c.sameHead)
            head[50] ^= 0xFF;
        ResumeDevice::reply = {uint8_t(c.offset >> 24), uint8_t(c.offset >> 16), uint8_t(c.offset >> 8),
                               uint8_t(c.offset), 0, 100, 0, 0};
        ResumeDevice::reply.insert(ResumeDevice::reply.end(), head.begin(), head.end());

        UserDeviceInfo info = {};
        ASSERT_EQ(GetUserCtrl()->GetDeviceInfo(user, &info), 0);
        info.pushFlag = 1;
        ASSERT_EQ(GetUserCtrl()->SetDeviceInfo(user, &info), 0);
        engine->Init();
        int handle = -1;
        const int rc = engine->StartUpgrade(user, 0, dir.file("push.bin").c_str(), &handle, nullptr, 0);
        ASSERT_EQ(rc, 0) << ZAN_GetLastError();
        ASSERT_EQ(ResumeDevice::request.size(), 12u);
        EXPECT_EQ(ResumeDevice::request[0] << 8 | ResumeDevice::request[1], handle);
        EXPECT_EQ(ntohl(*reinterpret_cast<const uint32_t*>(&ResumeDevice::request[4])), 50000u);
        EXPECT_EQ(ZAN_GetUpgradeState(handle), 2);

        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t len = sizeof addr;
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        const int deviceEnd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(deviceEnd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const int clientEnd = accept(listener, nullptr, nullptr);
        close(listener);

        uint32_t resume = 77;
        EXPECT_EQ(engine->Upgrade3GStart(user + 1, handle, clientEnd, &resume), -1);
        ASSERT_EQ(engine->Upgrade3GStart(user, handle, clientEnd, &resume), 0) << ZAN_GetLastError();
        const uint32_t expected = c.sameHead ? c.offset : 0;
        EXPECT_EQ(resume, expected);
        const size_t before = service.Images().size();
        std::thread receiver([&] { service.ReceiveImage(deviceEnd, 50000 - expected, expected == 0); });
        ASSERT_TRUE(service.WaitForImages(before + 1, 10s));
        receiver.join();
        const devsim::ReceivedImage image = service.Images()[before];
        EXPECT_EQ(image.data, Slice(file, expected, 50000 - expected));
        EXPECT_EQ(image.prefix.has_value(), expected == 0);
        if (image.prefix) {
            EXPECT_EQ(*image.prefix, 50004u);
        }
        EXPECT_EQ(WaitState(handle, 1), 1);
        info.pushFlag = 0;
        ASSERT_EQ(GetUserCtrl()->SetDeviceInfo(user, &info), 0);
        EXPECT_TRUE(ZAN_CloseUpgradeHandle(handle));
        close(deviceEnd);
    }
}

// An attach whose image query waits for the device holds no slot lock: the
// session's state reads at once meanwhile, a second attach is refused at
// once, and a close waits for the attach.
struct HeldQuery {
    static inline std::mutex mu;
    static inline std::condition_variable cv;
    static inline bool entered = false, released = false;
    static int Send(int user, uint32_t command, const void* body, uint32_t length, void* out, uint32_t size,
                    uint32_t* received)
    {
        if (command == kCmdUpgrade)
            return ResumeDevice::Send(user, command, body, length, out, size, received);
        std::unique_lock<std::mutex> lock(mu);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, 5s, [] { return released; });
        return -1;
    }
};

TEST_F(Upgrade, AttachWaitingForTheImageQueryLeavesTheSessionReadable)
{
    const std::string file = Plain("held.bin", 5000);
    ResumeDevice::reply = {0, 0, 0, 0, 0, 100, 0, 0};
    const Bytes head = Slice(file, 0, 100);
    ResumeDevice::reply.insert(ResumeDevice::reply.end(), head.begin(), head.end());
    SetUpgradePushSenderForTest(&HeldQuery::Send);
    UserDeviceInfo info = {};
    ASSERT_EQ(GetUserCtrl()->GetDeviceInfo(user, &info), 0);
    info.pushFlag = 1;
    ASSERT_EQ(GetUserCtrl()->SetDeviceInfo(user, &info), 0);
    CNetUpgradeEngine* engine = GetNetUpgradeEngine();
    engine->Init();
    int handle = -1;
    ASSERT_EQ(engine->StartUpgrade(user, 0, dir.file("held.bin").c_str(), &handle, nullptr, 0), 0)
        << ZAN_GetLastError();
    info.pushFlag = 0;
    ASSERT_EQ(GetUserCtrl()->SetDeviceInfo(user, &info), 0);
    auto [deviceEnd, clientEnd] = transfer_test::ConnectedPair();
    uint32_t resume = 77;
    auto attached = std::async(std::launch::async, [&, clientEnd = clientEnd] {
        return engine->Upgrade3GStart(user, handle, clientEnd, &resume);
    });
    {
        std::unique_lock<std::mutex> lock(HeldQuery::mu);
        ASSERT_TRUE(HeldQuery::cv.wait_for(lock, 5s, [] { return HeldQuery::entered; }));
    }
    const auto start = std::chrono::steady_clock::now();
    int state = -9;
    EXPECT_EQ(engine->GetUpgradeState(handle, &state), 0);
    // A second attach meanwhile is refused as one after the first would be.
    auto [otherDevice, otherClient] = transfer_test::ConnectedPair();
    uint32_t otherResume = 0;
    EXPECT_EQ(engine->Upgrade3GStart(user, handle, otherClient, &otherResume), -1);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_PARAMETER));
    const auto took = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard<std::mutex> lock(HeldQuery::mu);
        HeldQuery::released = true;
    }
    HeldQuery::cv.notify_all();
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(state, 2);
    EXPECT_EQ(attached.get(), 0) << ZAN_GetLastError();
    EXPECT_TRUE(ZAN_CloseUpgradeHandle(handle));
    SetUpgradePushSenderForTest(nullptr);
    for (int fd : {deviceEnd, otherDevice, otherClient})
        close(fd);
}

} // namespace
