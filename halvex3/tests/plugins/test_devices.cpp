// The real plug-in host with the three built device plug-ins: a list file
// names them under keys 0, 3 and 6, CSDKManager::LoadAll loads them, and
// through CNetSDK the plug-ins of keys 0 and 3 log in to simulated devices of
// their families and deliver live video in the common frame format.
#include "media/netsdk.h"
#include "media/sdkmanager.h"

#include "devsim/pallnet_device.h"
#include "devsim/quorlib_device.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using namespace halvex::test;

namespace {

// The Pallnet-family device serves recordings made by ffmpeg; they are made
// once per build folder under a file lock, in the folder the plug-in's own
// tests share.
bool PreparePallnetMedia(std::string* dir, std::string* error)
{
    const std::string script = SourceDir() + "/tools/devsim/src/pallnet/make_pallnet_media.sh";
    *dir = RuntimeDir() + "/../tests/pallnet_media";
    const int lock = ::open((*dir + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        *error = "cannot lock the media folder";
        if (lock >= 0)
            ::close(lock);
        return false;
    }
    struct stat made {}, source {};
    const bool fresh = ::stat((*dir + "/index.txt").c_str(), &made) == 0 && ::stat(script.c_str(), &source) == 0 &&
                       made.st_mtime >= source.st_mtime;
    bool ok = true;
    if (!fresh) {
        RunCommand({"rm", "-rf", *dir});
        const CommandResult r = RunCommand({"sh", script, *dir, "4", "4"}, {}, std::chrono::seconds(120));
        ok = r.exitCode == 0;
        if (!ok) {
            *error = r.output;
            RunCommand({"rm", "-rf", *dir});
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}

struct Collector {
    std::mutex mu;
    std::string bytes;
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};

    static void Data(int, int, char* buffer, int length, void* user)
    {
        auto* c = static_cast<Collector*>(user);
        if (c->stopped)
            ++c->afterStop;
        std::lock_guard<std::mutex> lock(c->mu);
        c->bytes.append(buffer, size_t(length));
    }
    std::string Snapshot()
    {
        std::lock_guard<std::mutex> lock(mu);
        return bytes;
    }
};

struct Frame {
    uint8_t code;
    std::vector<uint8_t> header;
    size_t payload;
};

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Splits bytes of the common frame format; false at the first byte that does
// not start a well-formed frame. A trailing partial frame is left.
bool Split(const std::string& text, std::vector<Frame>* frames)
{
    const auto* b = reinterpret_cast<const uint8_t*>(text.data());
    size_t off = 0;
    while (off + 8 <= text.size()) {
        const uint8_t* p = b + off;
        if (p[0] != 0 || p[1] != 0 || p[2] != 1)
            return false;
        size_t header = 8, length = 0;
        if (p[3] == 0xFD) {
            if (off + 16 > text.size())
                break;
            header = 16;
            length = Le32(p + 12);
        } else if (p[3] == 0xFC) {
            length = Le32(p + 4);
        } else if (p[3] == 0xF0) {
            length = size_t(p[6]) | size_t(p[7]) << 8;
        } else {
            return false;
        }
        if (off + header + length > text.size())
            break;
        frames->push_back({p[3], std::vector<uint8_t>(p, p + header), length});
        off += header + length;
    }
    return true;
}

class DevicePlugins : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string bin = RuntimeDir();
        for (const char* lib : {"libKELSDK.so", "libMURSDK.so", "libZINSDK.so", "libPlaySDK.so"})
            ASSERT_TRUE(std::filesystem::exists(bin + "/" + lib)) << lib;
        const bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
        if (!HasProgram("ffmpeg")) {
            if (ci)
                FAIL() << "ffmpeg missing";
            GTEST_SKIP() << "ffmpeg missing: no recordings for the Pallnet-family device";
        }
        std::string error;
        ASSERT_TRUE(PreparePallnetMedia(&media, &error)) << error;

        // A program folder of its own whose list names the built libraries
        // where they are, by paths relative to its SDK folder.
        const std::string app = root.file("bin");
        const std::string sdk = app + "/SDK";
        std::filesystem::create_directories(sdk);
        const std::string rel = std::filesystem::relative(bin, sdk).string();
        auto net = [&](const std::string& name, int key) {
            const std::string k = std::to_string(key);
            return "    <NetSDKName path=\"" + rel + "/lib" + name + ".so\" fac=\"" + k + "\" Dirpath=\"" + rel +
                   "\" Info=\"" + name + "\" decode=\"0\"/>\n";
        };
        auto play = [&](int key) {
            return "    <PlaySDKName path=\"" + rel + "/libPlaySDK.so\" fac=\"" + std::to_string(key) +
                   "\" Dirpath=\"" + rel + "\"/>\n";
        };
        WriteFile(sdk + "/SDKInfo.xml", "<NetSDK>\n  <Total Number=\"3\">\n" + net("ZINSDK", 6) + net("MURSDK", 3) +
                                            net("KELSDK", 0) + "  </Total>\n</NetSDK>\n<PlaySDK>\n  <Total Number=\"3\">\n" +
                                            play(0) + play(3) + play(6) + "  </Total>\n</PlaySDK>\n");
        CSDKManager::SetApplicationFolder(QString::fromStdString(app));
        CSDKManager::SetWarningHandler([this](const QString&, const QString& text) { warnings.push_back(text.toStdString()); });
    }

    void TearDown() override
    {
        // The plug-ins are released before the devices stop, so no broken
        // link is reported into a finished test.
        CSDKManager::ReleaseInstance();
        CSDKManager::SetWarningHandler({});
        CSDKManager::SetApplicationFolder({});
        quor.reset();
        pallnet.reset();
    }

    TempDir root;
    std::string media;
    std::vector<std::string> warnings;
    std::unique_ptr<devsim::quor::Device> quor;
    std::unique_ptr<devsim::pallnet::Device> pallnet;
};

} // namespace

TEST_F(DevicePlugins, HostLoadsThemAndEachLogsInAndStreamsLiveVideo)
{
    devsim::quor::Config quorConfig;
    quorConfig.pace = 4;
    quor = std::make_unique<devsim::quor::Device>(quorConfig);
    devsim::pallnet::Config pallnetConfig;
    pallnetConfig.mediaDir = media;
    pallnetConfig.pace = 4;
    pallnet = std::make_unique<devsim::pallnet::Device>(pallnetConfig);
    std::string error;
    ASSERT_TRUE(quor->Start(&error)) << error;
    ASSERT_TRUE(pallnet->Start(&error)) << error;

    CSDKManager* host = CSDKManager::GetInstance();
    EXPECT_EQ(host->LoadAll(), 0);
    EXPECT_EQ(host->GetParseResult(), 0);
    EXPECT_TRUE(host->IsAllValid());
    EXPECT_TRUE(warnings.empty());
    for (int key : {0, 3, 6}) {
        ASSERT_NE(host->GetNetSDK(key), nullptr) << key;
        EXPECT_EQ(host->GetNetSDK(key)->GetFac(), key);
        EXPECT_EQ(host->GetDecodeSDK(key), 0);
        EXPECT_NE(host->GetPlaySDK(key), nullptr) << key;
    }

    struct Case {
        int key;
        uint16_t port;
        int channels; // what the plug-in reports at login (KELSDK: analog + IP)
    };
    const Case cases[] = {
        {0, quor->Port(), quorConfig.analogChannels + quorConfig.ipChannels},
        {3, pallnet->Port(), pallnetConfig.channels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        CNetSDK* net = host->GetNetSDK(c.key);
        LOGIN_DEVICE_INFO bad{};
        EXPECT_EQ(net->LoginDevice("127.0.0.1", c.port, "admin", "wrong", &bad, 0), 0);
        LOGIN_DEVICE_INFO info{};
        const int login = net->LoginDevice("127.0.0.1", c.port, "admin", "12345", &info, 0);
        ASSERT_GT(login, 0);
        EXPECT_EQ(info.channels, c.channels);

        Collector col;
        const time_t before = std::time(nullptr);
        const int real = net->StartRealPlay(login, 1, 0, 0, &Collector::Data, &col);
        ASSERT_GT(real, 0);
        ASSERT_TRUE(WaitUntil([&] {
            std::vector<Frame> seen;
            Split(col.Snapshot(), &seen);
            return std::count_if(seen.begin(), seen.end(), [](const Frame& f) { return f.code == 0xFD; }) >= 2;
        }, std::chrono::seconds(15)));
        EXPECT_NE(net->StopRealPlay(real, login, 1), 0);
        col.stopped = true;
        const time_t after = std::time(nullptr);

        std::vector<Frame> frames;
        ASSERT_TRUE(Split(col.Snapshot(), &frames));
        ASSERT_FALSE(frames.empty());
        int keys = 0, video = 0;
        for (const Frame& f : frames) {
            if (f.code == 0xF0)
                continue;
            ++video;
            if (f.code != 0xFD)
                continue;
            ++keys;
            EXPECT_EQ(f.header[4], 2);
            EXPECT_EQ(f.header[5], 25);
            EXPECT_EQ(f.header[6], 352 / 8);
            EXPECT_EQ(f.header[7], 288 / 8);
            // Local date of the live link (packed: years since 2000 from bit 26, month from bit 22).
            const uint32_t packed = Le32(f.header.data() + 8);
            tm lo{}, hi{};
            localtime_r(&before, &lo);
            localtime_r(&after, &hi);
            EXPECT_TRUE(packed >> 26 == uint32_t(lo.tm_year - 100) || packed >> 26 == uint32_t(hi.tm_year - 100));
            EXPECT_TRUE(((packed >> 22) & 0xF) == uint32_t(lo.tm_mon + 1) ||
                        ((packed >> 22) & 0xF) == uint32_t(hi.tm_mon + 1));
        }
        EXPECT_GE(keys, 1);
        EXPECT_GT(video, keys);
        net->Logout(login);
        EXPECT_EQ(col.afterStop.load(), 0) << "stream data after StopRealPlay returned";
    }
}
