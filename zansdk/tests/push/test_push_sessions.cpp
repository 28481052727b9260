// Sessions a push-mode device opens towards the client once it is logged on
// to the push server: playbacks, talks, alarm channels, picture views, and
// the connect-backs of format, search, upgrade and long configuration that
// the client asks for over the device's heart link. Every session runs on a
// connection the device opened; the simulated device's own server is never
// started, so the client has nowhere else to connect to.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "ZANSDK.h"
#include "devsim/alarm_records.h"
#include "devsim/alarm_service.h"
#include "devsim/format_service.h"
#include "devsim/longcfg_service.h"
#include "devsim/rtsp_server.h"
#include "devsim/search_service.h"
#include "devsim/serial_service.h"
#include "devsim/upgrade_service.h"
#include "globalctrl/GlobalCtrl.h"
#include "longcfg/LongCfgEngine.h"
#include "push_device.h"
#include "pushserver.h"
#include "query/NetSearch.h"
#include "screenpic/PicUploadEngine.h"
#include "transfer/NetFormat.h"
#include "transfer/NetSerial.h"
#include "vod/NetVOD.h"
#include "voice/VoiceTalk.h"

using namespace std::chrono_literals;
using devsim::PushFrame;
using halvex::test::WaitUntil;
using pushtest::Bytes;

namespace {

uint16_t Be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

void PutBe32(Bytes& b, size_t at, uint32_t v)
{
    pushpeer::PutBe32(b, at, v);
}

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// [BE u32 length counting itself][BE u32 type][body]
Bytes Packet(uint32_t type, const Bytes& body = {})
{
    Bytes p(8, 0);
    PutBe32(p, 0, uint32_t(8 + body.size()));
    PutBe32(p, 4, type);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

bool SendAll(int fd, const Bytes& bytes)
{
    return pushpeer::SendAll(fd, bytes);
}

// True once the client closed the connection.
bool ClosedByClient(int fd)
{
    uint8_t buffer[4096];
    for (int i = 0; i < 300; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

// What the application's receivers and callbacks saw.
struct Seen {
    std::mutex lock;
    bool accept = true;
    std::vector<ZXR_PUSH_PLAYBACK_INFO> playbacks;
    std::vector<int32_t> playbackHandles;
    Bytes vodHeader;
    Bytes vodData;
    std::vector<std::pair<int32_t, int32_t>> talks;  // handle, further byte
    Bytes talkData;
    std::vector<uint32_t> talkFlags;
    std::vector<std::pair<int32_t, int32_t>> alarmSetups;  // user, handle
    std::vector<std::pair<int32_t, Bytes>> messages;
    std::vector<ZXR_PIC_VIEW_INFO> picViews;
    Bytes picViewText;
    Bytes pictures;
};
Seen* g_seen = nullptr;

template <class F>
auto Locked(F&& f)
{
    std::lock_guard<std::mutex> g(g_seen->lock);
    return f(*g_seen);
}

int OnRegister(int32_t, void*, void* out, void*)
{
    if (out != nullptr)
        std::memset(out, 0, sizeof(ZXR_REGISTER_ANSWER));
    return 0;
}

void OnVodData(int32_t, int32_t type, char* buffer, uint32_t length, void*)
{
    Locked([&](Seen& s) {
        Bytes& to = type == 1 ? s.vodHeader : s.vodData;
        to.insert(to.end(), buffer, buffer + length);
        return 0;
    });
}

int OnPlayback(int32_t, int32_t handle, void* info, void*)
{
    ZXR_PUSH_PLAYBACK_INFO copy{};
    std::memcpy(&copy, info, sizeof copy);
    const bool accept = Locked([&](Seen& s) {
        s.playbacks.push_back(copy);
        s.playbackHandles.push_back(handle);
        return s.accept;
    });
    if (accept)
        GetNetVODEngine()->SetDataCallBack(handle, &OnVodData, nullptr);
    return accept ? 0 : 1;
}

void OnTalkData(int32_t, char* buffer, uint32_t length, int32_t flag, void*)
{
    Locked([&](Seen& s) {
        s.talkData.insert(s.talkData.end(), buffer, buffer + length);
        s.talkFlags.push_back(uint32_t(flag));
        return 0;
    });
}

// What the application says as soon as it accepts a talk.
Bytes TalkGreeting()
{
    Bytes b(160);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(0x55 + i * 7);
    return b;
}

int OnTalk(int32_t, int32_t handle, int32_t, int32_t value, void*)
{
    Locked([&](Seen& s) {
        s.talks.emplace_back(handle, value);
        return 0;
    });
    VOICE_DATA_CALLBACK_PARAM param{0, &OnTalkData, nullptr};
    GetVoiceTalkEngine()->SetVoiceDataCallBack(handle, &param);
    // Audio handed over before the receiver returns must still follow the
    // answer to the device; the pause gives it every chance to overtake.
    Bytes greeting = TalkGreeting();
    ZAN_VoiceComSendData(handle, reinterpret_cast<char*>(greeting.data()), uint32_t(greeting.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

void OnAlarmSetup(int32_t user, int32_t handle, void*)
{
    Locked([&](Seen& s) {
        s.alarmSetups.emplace_back(user, handle);
        return 0;
    });
}

ZAN_BOOL OnMessage(int32_t command, ZXR_ALARMER_EX* alarmer, char* buf, uint32_t len, void*)
{
    Locked([&](Seen& s) {
        s.messages.emplace_back(command, Bytes(buf, buf + len));
        (void)alarmer;
        return 0;
    });
    return 1;
}

void OnPicture(int, uint32_t type, char* data, uint32_t length, void*)
{
    if (type != 2)
        return;
    Locked([&](Seen& s) {
        s.pictures.insert(s.pictures.end(), data, data + length);
        return 0;
    });
}

int OnPicView(void* record, void*)
{
    ZXR_PIC_VIEW_INFO info{};
    std::memcpy(&info, record, sizeof info);
    Locked([&](Seen& s) {
        s.picViews.push_back(info);
        s.picViewText.assign(info.pData, info.pData + info.dwDataLen);
        s.picViews.back().pData = nullptr;
        return 0;
    });
    GetPicUploadEngine()->SetPicDataCallBack(info.lSessionIndex, &OnPicture, nullptr);
    return 0;
}

// The connections a device opened when the client asked it to connect back.
struct ConnectBacks {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<std::pair<int, PushFrame>> opened;  // fd, the client's answer

    bool Take(int* fd, PushFrame* answer)
    {
        std::unique_lock<std::mutex> g(lock);
        if (!cv.wait_for(g, 5s, [&] { return !opened.empty(); }))
            return false;
        *fd = opened.front().first;
        *answer = opened.front().second;
        opened.pop_front();
        return true;
    }

    // `device` answers `command` on its heart link and then connects back
    // as `user`, with the session index found at `indexAt` of the body
    // (counted from the end when negative); the connection lands here.
    void On(devsim::Device& handlers, devsim::PushDevice& device, uint16_t port, int32_t user, uint32_t command,
            int indexAt)
    {
        handlers.SetHandler(command, [](const devsim::Request&) { return devsim::Reply{}; });
        device.OnCommand(command, [this, &device, port, user, command, indexAt](const PushFrame& frame) {
            const size_t at = indexAt >= 0 ? size_t(indexAt) : frame.body.size() - size_t(-indexAt);
            if (at + 2 > frame.body.size())
                return;
            Bytes content(6, 0);
            PutBe32(content, 0, uint32_t(user));
            content[4] = frame.body[at];
            content[5] = frame.body[at + 1];
            PushFrame answer;
            const int fd = device.OpenSession("127.0.0.1", port, command, content, &answer);
            if (fd < 0)
                return;
            std::lock_guard<std::mutex> g(lock);
            opened.emplace_back(fd, answer);
            cv.notify_all();
        });
    }
};

struct PushSessions : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(ZAN_Init());
        g_seen = &seen;
        // Talks leave capture and playback to the application.
        GetGlobalCtrl()->SetLocalOptions(0x0102);
        ASSERT_TRUE(ZAN_SetRegisterMessCallBack(&OnRegister, nullptr));
        ASSERT_TRUE(ZAN_SetPushPlayBackCallBack(&OnPlayback, nullptr));
        ASSERT_TRUE(ZAN_SetPushVoiceCallBack(&OnTalk, nullptr));
        ASSERT_TRUE(ZAN_SetAlarmSetupResponseCallBack(&OnAlarmSetup, nullptr));
        ASSERT_TRUE(ZAN_SetDVRMessageCallBack(&OnMessage, nullptr));
        ASSERT_TRUE(ZAN_SetPicViewCallBack(&OnPicView, nullptr));
        server = pushtest::StartPushServer(&port);
        ASSERT_GE(server, 0);
        std::string error;
        ASSERT_TRUE(device.Logon("127.0.0.1", port, {}, &logon, &error)) << error;
        ASSERT_EQ(logon.Status(), 1);
        user = int32_t(pushpeer::Be32(logon.body.data() + 4));
    }
    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
        ZAN_Logout(user);
        device.Stop();
        pushtest::StopPushServer(server);
        ZAN_Cleanup();
        g_seen = nullptr;
    }

    // Opens a session connection from the device; its descriptor, or -1.
    int Open(uint32_t command, const Bytes& content, PushFrame* answer, uint8_t type = 1)
    {
        const int fd = device.OpenSession("127.0.0.1", port, command, content, answer, type);
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }

    // The device answers `command` on its heart link and then connects
    // back with the session index found at `indexAt` of the body (counted
    // from the end when negative).
    void ConnectBackOn(uint32_t command, int indexAt) { backs.On(handlers, device, port, user, command, indexAt); }
    int TakeConnectBack(PushFrame* answer)
    {
        int fd = -1;
        if (!backs.Take(&fd, answer))
            return -1;
        fds.push_back(fd);
        return fd;
    }

    Seen seen;
    devsim::Device handlers;
    devsim::PushDevice device{handlers};
    ConnectBacks backs;
    PushFrame logon;
    int server = -1;
    uint16_t port = 0;
    int32_t user = -1;
    std::vector<int> fds;
};

// By file and by time: the request's values reach the receiver, the stream
// header and data the device sends on its connection reach the data
// callback set on the receiver's handle, and a stop closes the connection.
TEST_F(PushSessions, PlaybackRunsOnTheDevicesConnection)
{
    const Bytes header = Pattern(40, 0x11);
    const Bytes data1 = Pattern(3000, 0x22);
    const Bytes data2 = Pattern(500, 0x33);
    for (bool byFile : {true, false}) {
        SCOPED_TRACE(byFile ? "by file" : "by time");
        Locked([](Seen& s) {
            s.playbacks.clear();
            s.playbackHandles.clear();
            s.vodHeader.clear();
            s.vodData.clear();
            return 0;
        });
        Bytes content;
        uint8_t type = 1;
        if (byFile) {
            content.assign(120, 0);
            PutBe32(content, 0, uint32_t(user));
            std::memcpy(content.data() + 4, "rec-0001.mp4", 12);
            PutBe32(content, 104, uint32_t(data1.size() + data2.size()));
            PutBe32(content, 108, 0x1234);
            PutBe32(content, 112, 0x5678);
            content[117] = uint8_t(header.size());
            content.insert(content.end(), header.begin(), header.end());
        } else {
            type = 2;  // carries the word at 80
            content.assign(84, 0);
            PutBe32(content, 0, uint32_t(user));
            content[5] = 3;
            const uint32_t times[12] = {2024, 5, 17, 13, 45, 30, 2024, 5, 17, 13, 46, 30};
            for (int i = 0; i < 12; ++i)
                PutBe32(content, 8 + 4 * size_t(i), times[i]);
            PutBe32(content, 80, 0xCAFE);
        }
        PushFrame answer;
        const int fd = Open(byFile ? 0x30101 : 0x30102, content, &answer, type);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(answer.Status(), 1);
        EXPECT_EQ(answer.header[4], type);
        ASSERT_EQ(Locked([](Seen& s) { return s.playbacks.size(); }), 1u);
        const ZXR_PUSH_PLAYBACK_INFO info = Locked([](Seen& s) { return s.playbacks[0]; });
        if (byFile) {
            EXPECT_EQ(info.dwCommand, 0x30101u);
            EXPECT_STREQ(info.sFileName, "rec-0001.mp4");
            EXPECT_EQ(info.dwTime[1], 0x1234u);
        } else {
            EXPECT_EQ(info.dwCommand, 0x30102u);
            EXPECT_EQ(info.lChannel, 3);
            EXPECT_EQ(info.dwTime[0], 2024u);
            EXPECT_EQ(info.dwTime[10], 46u);
            EXPECT_EQ(info.dwTime[15], 0xCAFEu);
            // By time the stream header comes on the link.
            Bytes head(16, 0);
            PutBe32(head, 12, uint32_t(header.size()));
            head.insert(head.end(), header.begin(), header.end());
            ASSERT_TRUE(SendAll(fd, Packet(19, head)));
        }
        ASSERT_TRUE(SendAll(fd, Packet(20, data1)));
        ASSERT_TRUE(SendAll(fd, Packet(20, data2)));
        Bytes all = data1;
        all.insert(all.end(), data2.begin(), data2.end());
        EXPECT_TRUE(WaitUntil([&] { return Locked([&](Seen& s) { return s.vodData.size() >= all.size(); }); }));
        Locked([&](Seen& s) {
            EXPECT_EQ(s.vodHeader, header);
            EXPECT_EQ(s.vodData, all);
            return 0;
        });
        const int32_t handle = Locked([](Seen& s) { return s.playbackHandles[0]; });
        EXPECT_EQ(GetNetVODEngine()->StopVOD(handle), 0);
        EXPECT_TRUE(ClosedByClient(fd));
    }
}

// A receiver that refuses gets the session stopped after the answer: 4 and
// the connection closed.
TEST_F(PushSessions, RefusedPlaybackIsStopped)
{
    seen.accept = false;
    Bytes content(68, 0);
    PutBe32(content, 0, uint32_t(user));
    PushFrame answer;
    const int fd = Open(0x30102, content, &answer);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(answer.Status(), 4);
    EXPECT_TRUE(ClosedByClient(fd));
    ASSERT_EQ(Locked([](Seen& s) { return s.playbackHandles.size(); }), 1u);
    // The slot is free again.
    EXPECT_EQ(GetNetVODEngine()->StopVOD(Locked([](Seen& s) { return s.playbackHandles[0]; })), -1);
}

// A talk the device opens with the coding it names: its frames reach the
// callback set on the receiver's handle in 160-byte pieces, what the
// application sends reaches the device, after the answer even when sent
// from the receiver; a coding the library cannot handle is refused with 33
// and no receiver is asked.
TEST_F(PushSessions, TalkRunsOnTheDevicesConnection)
{
    Bytes content(9, 0);
    PutBe32(content, 0, uint32_t(user));
    content[4] = 2;  // channel
    content[8] = 9;  // no such coding
    PushFrame answer;
    int fd = Open(0x111030, content, &answer);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(answer.Status(), 33);
    EXPECT_TRUE(ClosedByClient(fd));
    EXPECT_TRUE(Locked([](Seen& s) { return s.talks.empty(); }));

    content[8] = 1;  // G.711 mu-law
    fd = Open(0x111030, content, &answer);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(answer.Status(), 1);
    EXPECT_EQ(answer.header[7], 0x80);
    ASSERT_EQ(Locked([](Seen& s) { return s.talks.size(); }), 1u);
    const auto [handle, value] = Locked([](Seen& s) { return s.talks[0]; });
    EXPECT_EQ(value, 1);

    // [length][kind word as stored: 2 would be dropped][audio]
    const Bytes frames = Pattern(320, 0x44);
    Bytes talk(8, 0);
    PutBe32(talk, 0, uint32_t(8 + frames.size()));
    talk[4] = 1;
    talk.insert(talk.end(), frames.begin(), frames.end());
    ASSERT_TRUE(SendAll(fd, talk));
    ASSERT_TRUE(WaitUntil([&] { return Locked([](Seen& s) { return s.talkData.size() == 320; }); }));
    Locked([&](Seen& s) {
        EXPECT_EQ(s.talkData, frames);
        EXPECT_EQ(s.talkFlags, (std::vector<uint32_t>{1, 1}));
        return 0;
    });

    // The greeting the receiver sent comes after the answer.
    const Bytes uplink = TalkGreeting();
    Bytes got;
    for (int i = 0; i < 200 && std::search(got.begin(), got.end(), uplink.begin(), uplink.end()) == got.end(); ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        uint8_t buffer[1024];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_NE(std::search(got.begin(), got.end(), uplink.begin(), uplink.end()), got.end());
    EXPECT_TRUE(ZAN_StopVoiceCom(handle));
    EXPECT_TRUE(ClosedByClient(fd));
}

// The alarm channel the device opens: the set-up receiver hears of it (1),
// alarms the device sends arrive at the message callback as from the user.
TEST_F(PushSessions, AlarmChannelRunsOnTheDevicesConnection)
{
    Bytes content(4, 0);
    PutBe32(content, 0, uint32_t(user));
    PushFrame answer;
    const int fd = Open(0x111020, content, &answer);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(answer.Status(), 1);
    EXPECT_EQ(answer.header[7], 0x80);
    ASSERT_EQ(Locked([](Seen& s) { return s.alarmSetups.size(); }), 1u);
    const auto [who, handle] = Locked([](Seen& s) { return s.alarmSetups[0]; });
    EXPECT_EQ(who, user);
    ASSERT_TRUE(SendAll(fd, devsim::AlarmFrame(130, devsim::BuildAlarmRecord(0x1105).bytes)));
    ASSERT_TRUE(WaitUntil([&] { return Locked([](Seen& s) { return !s.messages.empty(); }); }));
    Locked([](Seen& s) {
        EXPECT_EQ(s.messages[0].first, 0x1105);
        EXPECT_EQ(s.messages[0].second.size(), sizeof(ZXR_ALARMHOST_ALARM));
        return 0;
    });
    EXPECT_TRUE(ZAN_CloseAlarmChan(handle));
    EXPECT_TRUE(ClosedByClient(fd));
}

// A picture view: the receiver gets the request's values and the device's
// text cut to what the 160-byte message holds; pictures reach the data
// callback it sets.
TEST_F(PushSessions, PictureViewRunsOnTheDevicesConnection)
{
    const Bytes text = Pattern(200, 0x66);
    Bytes content(48, 0);
    PutBe32(content, 4, uint32_t(user));
    content[9] = 7;
    for (uint32_t i = 0; i < 4; ++i)
        PutBe32(content, 12 + 4 * i, 11 + i);
    PutBe32(content, 44, uint32_t(text.size()));
    content.insert(content.end(), text.begin(), text.end());
    PushFrame answer;
    const int fd = Open(0x1119D0, content, &answer);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(answer.Status(), 1);
    EXPECT_EQ(answer.header[7], 0x80);
    ASSERT_EQ(Locked([](Seen& s) { return s.picViews.size(); }), 1u);
    const ZXR_PIC_VIEW_INFO info = Locked([](Seen& s) { return s.picViews[0]; });
    EXPECT_EQ(info.lUserID, user);
    EXPECT_EQ(info.wValue, 7);
    EXPECT_EQ(info.dwValue[0], 11u);
    EXPECT_EQ(info.dwValue[3], 14u);
    EXPECT_EQ(info.dwDataLen, 128u);
    EXPECT_EQ(Locked([](Seen& s) { return s.picViewText; }), Bytes(text.begin(), text.begin() + 128));

    const Bytes picture = Pattern(5000, 0x77);
    ASSERT_TRUE(SendAll(fd, Packet(1, picture)));
    ASSERT_TRUE(WaitUntil([&] { return Locked([](Seen& s) { return s.pictures.size() == 5000; }); }));
    EXPECT_EQ(Locked([](Seen& s) { return s.pictures; }), picture);
    EXPECT_EQ(GetPicUploadEngine()->StopPicPreview(info.lSessionIndex), 0);
    EXPECT_TRUE(ClosedByClient(fd));
}

// The H.264 of a preview the device opened, as the data callback set on
// the receiver's handle writes it, decodes whole: every frame of the
// sample at its size.
std::mutex g_previewMu;
FILE* g_previewFile = nullptr;
size_t g_previewBytes = 0;
void OnPreviewData(int32_t, uint32_t type, char* buffer, uint32_t size, void*)
{
    std::lock_guard<std::mutex> g(g_previewMu);
    if (type == 2 && g_previewFile != nullptr)
        g_previewBytes += std::fwrite(buffer, 1, size, g_previewFile);
}

// width, height and frame count as ffprobe reads an Annex-B file.
std::string Probe(const std::string& path)
{
    const auto r = halvex::test::RunCommand({"ffprobe", "-v", "error", "-f", "h264", "-count_frames",
                                             "-select_streams", "v:0", "-show_entries",
                                             "stream=width,height,nb_read_frames", "-of", "csv=p=0", path});
    return r.exitCode == 0 ? r.output : "ffprobe failed: " + r.output;
}

TEST_F(PushSessions, PreviewStreamDecodes)
{
    if (!halvex::test::HasProgram("ffprobe"))
        HALVEX_PEER_MISSING("ffprobe is not installed");
    const std::string sample = devsim::RtspServer::DefaultSample(false);
    std::ifstream in(sample, std::ios::binary);
    const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(stream.size(), 1000u);
    halvex::test::TempDir dir;
    const std::string path = dir.file("preview.h264");
    g_previewFile = std::fopen(path.c_str(), "wb");
    ASSERT_NE(g_previewFile, nullptr);
    g_previewBytes = 0;
    ASSERT_TRUE(ZAN_SetPushPreviewCallBack(
        [](int32_t, int32_t handle, void*, void*) { return ZAN_SetRealDataCallBack(handle, &OnPreviewData, nullptr) ? 0 : 1; },
        nullptr));
    Bytes content(28 + 40, 0);
    PutBe32(content, 4, uint32_t(user));
    content[25] = 40;
    content[28 + 8] = 1;  // stream kind 1: the stream as the device sends it
    PushFrame answer;
    const int fd = Open(0x30000, content, &answer);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(answer.Status(), 1);
    const int32_t handle = answer.body[0] << 8 | answer.body[1];
    for (size_t at = 0; at < stream.size(); at += 4096)
        ASSERT_TRUE(SendAll(fd, Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 4096))));
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(g_previewMu);
        return g_previewBytes == stream.size();
    }));
    EXPECT_TRUE(ZAN_StopRealPlay(handle));
    {
        std::lock_guard<std::mutex> g(g_previewMu);
        std::fclose(g_previewFile);
        g_previewFile = nullptr;
    }
    EXPECT_EQ(Probe(path), "320,240,100\n");
    EXPECT_EQ(Probe(path), Probe(sample));
}

// A format of a push-mode device: the request travels on the heart link
// with the session index, the device connects back with it, and the
// progress it sends there reaches the session.
TEST_F(PushSessions, FormatConnectsBack)
{
    ConnectBackOn(0x30C00, 4);
    CNetFormatEngine* engine = GetNetFormatEngine();
    engine->Init();
    int handle = -1;
    ASSERT_EQ(engine->StartFormat(user, 3, &handle), 0) << ZAN_GetLastError();
    PushFrame answer;
    const int fd = TakeConnectBack(&answer);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(answer.Status(), 1);
    EXPECT_EQ(answer.header[7], 0x80);
    devsim::Device side;
    devsim::FormatService service{side};
    service.SetPlan({{devsim::StatusFrame(28, std::vector<uint32_t>{3, 50}),
                      devsim::StatusFrame(29, std::vector<uint32_t>{})}});
    std::thread play([&] { service.Play(fd); });
    int disk = -1, progress = -1, state = -1;
    EXPECT_TRUE(WaitUntil([&] {
        engine->GetFormatProgress(handle, &disk, &progress, &state);
        return state == 1;
    }));
    EXPECT_EQ(disk, 3);
    EXPECT_EQ(engine->StopFormat(handle), 0);
    play.join();
}

// A serial channel of a push-mode device: what the application sends goes
// out on the connection the device opened, the device's echo comes back.
std::mutex g_serialMu;
Bytes g_serial;
void OnSerialData(int, const void* data, uint32_t length, void*)
{
    std::lock_guard<std::mutex> g(g_serialMu);
    const auto* p = static_cast<const uint8_t*>(data);
    g_serial.insert(g_serial.end(), p, p + length);
}

TEST_F(PushSessions, SerialConnectsBack)
{
    {
        std::lock_guard<std::mutex> g(g_serialMu);
        g_serial.clear();
    }
    ConnectBackOn(0x30600, 4);
    CNetSerialEngine* engine = GetNetSerialEngine();
    engine->Init();
    SerialStartParam param = {user, 5, 0x30600, &OnSerialData, nullptr, nullptr, nullptr, nullptr, {}};
    int handle = -1;
    ASSERT_EQ(engine->StartSerial(&param, &handle), 0) << ZAN_GetLastError();
    PushFrame answer;
    const int fd = TakeConnectBack(&answer);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(answer.Status(), 1);
    devsim::Device side;
    devsim::SerialService service{side, {}};
    std::thread serve([&] { service.Serve(fd, 0x30600); });
    const Bytes data = Pattern(1500, 0x12);
    ASSERT_EQ(engine->SerialSend(handle, 5, data.data(), uint32_t(data.size())), 0) << ZAN_GetLastError();
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(g_serialMu);
        return g_serial.size() >= data.size();
    }));
    {
        std::lock_guard<std::mutex> g(g_serialMu);
        EXPECT_EQ(g_serial, data);
    }
    EXPECT_EQ(engine->StopSerial(handle), 0);
    serve.join();
}

// A file search of a push-mode device, found items through the connection
// the device opened for the session.
TEST_F(PushSessions, FileSearchConnectsBack)
{
    ConnectBackOn(0x30100, 80);
    CNetSearchEngine* engine = GetNetSearchEngine();
    engine->Init(kSearchTypeFile);
    const Bytes condition(148, 0);
    SearchStartParam param = {0, 0x30100, 0, condition.data(), uint32_t(condition.size())};
    int handle = -1;
    ASSERT_EQ(engine->StartSearch(user, kSearchTypeFile, &handle, &param), 0) << ZAN_GetLastError();
    PushFrame answer;
    const int fd = TakeConnectBack(&answer);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(answer.Status(), 1);
    devsim::Device side;
    devsim::SearchService service{side};
    Bytes item(44, 0);
    std::memcpy(item.data(), "pushed", 6);
    devsim::SearchPlan plan;
    plan.steps = {devsim::SearchStep::Items(1, item), devsim::SearchStep::End()};
    std::thread play([&] { service.Play(fd, plan); });
    Bytes record(152, 0);
    int status = 1002;
    for (int i = 0; i < 500 && status == 1002; ++i)
        ASSERT_EQ(engine->SearchNext(handle, kSearchTypeFile, record.data(), 152, &status), 0);
    EXPECT_EQ(status, 1000);
    EXPECT_EQ(0, std::memcmp(record.data(), "pushed", 6));
    EXPECT_EQ(engine->StopSearch(handle, kSearchTypeFile), 0);
    play.join();
}

// An upgrade of a push-mode device: the resume exchange on the heart link,
// then the image on the connection the device opened. A header copy equal
// to the file's head resumes at the device's offset without the length
// prefix (answer byte 1); a different one starts from 0 with it (2).
TEST_F(PushSessions, UpgradeResumesOnlyOnAnEqualHeaderCopy)
{
    halvex::test::TempDir dir;
    const std::string path = dir.path() + "/image.bin";
    const Bytes file = Pattern(6000, 0x5A);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    devsim::Device side;
    devsim::UpgradeService service{side};
    handlers.SetHandler(0x111163, [](const devsim::Request&) {
        devsim::Reply reply;
        reply.body.assign(64, 0);
        return reply;
    });
    device.OnCommand(0x30B00, [this](const PushFrame& frame) {
        if (frame.body.size() < 2)
            return;
        Bytes content(6, 0);
        PutBe32(content, 0, uint32_t(user));
        content[4] = frame.body[0];
        content[5] = frame.body[1];
        PushFrame answer;
        const int fd = device.OpenSession("127.0.0.1", port, 0x30B00, content, &answer);
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> g(backs.lock);
        backs.opened.emplace_back(fd, answer);
        backs.cv.notify_all();
    });
    const uint32_t offset = 1000;
    for (bool equal : {true, false}) {
        SCOPED_TRACE(equal ? "equal header copy" : "different header copy");
        Bytes copy(file.begin(), file.begin() + 64);
        if (!equal)
            copy[10] ^= 0xFF;
        handlers.SetHandler(0x30B00, [copy, offset](const devsim::Request&) {
            devsim::Reply reply;
            reply.body.assign(8, 0);
            reply.body[0] = uint8_t(offset >> 24);
            reply.body[1] = uint8_t(offset >> 16);
            reply.body[2] = uint8_t(offset >> 8);
            reply.body[3] = uint8_t(offset);
            reply.body[5] = uint8_t(copy.size());
            reply.body.insert(reply.body.end(), copy.begin(), copy.end());
            return reply;
        });
        const int32_t handle = ZAN_Upgrade(user, path.c_str());
        ASSERT_GE(handle, 0) << ZAN_GetLastError();
        PushFrame answer;
        const int fd = TakeConnectBack(&answer);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(answer.Status(), 1);
        ASSERT_EQ(answer.body.size(), 4u);
        EXPECT_EQ(answer.body[0], equal ? 1 : 2);
        const size_t before = service.Images().size();
        service.ReceiveImage(fd, file.size() - offset, !equal);
        ASSERT_EQ(service.Images().size(), before + 1);
        const devsim::ReceivedImage image = service.Images().back();
        if (equal) {
            EXPECT_FALSE(image.prefix.has_value());
            EXPECT_EQ(image.data, Bytes(file.begin() + offset, file.end()));
        } else {
            ASSERT_TRUE(image.prefix.has_value());
            EXPECT_EQ(*image.prefix, file.size() + 4);
            EXPECT_EQ(image.data, file);
        }
        EXPECT_TRUE(WaitUntil([&] { return ZAN_GetUpgradeState(handle) == 1; }));
        EXPECT_TRUE(ZAN_CloseUpgradeHandle(handle));
    }
}

// A long configuration of a push-mode device: the request on the heart
// link carries the session index behind its body; the device attaches
// with it and the records it sends there reach the session's callback.
std::mutex g_longMu;
std::vector<std::pair<uint32_t, Bytes>> g_long;
void OnLongCfg(uint32_t type, uintptr_t value, uint32_t length, void*)
{
    std::lock_guard<std::mutex> g(g_longMu);
    if (type == 2)
        g_long.emplace_back(type, Bytes(reinterpret_cast<const uint8_t*>(value),
                                        reinterpret_cast<const uint8_t*>(value) + length));
    else
        g_long.emplace_back(type, Bytes{uint8_t(value >> 8), uint8_t(value)});
}

TEST_F(PushSessions, LongConfigurationAttachesWithTheAppendedIndex)
{
    {
        std::lock_guard<std::mutex> g(g_longMu);
        g_long.clear();
    }
    ConnectBackOn(kLongCfgCmdStreamInfo, -4);
    CLongCfgEngine* engine = GetLongCfgEngine();
    engine->Init();
    char body[6] = {'b', 'o', 'd', 'y', '-', '1'};
    int session = -1;
    ASSERT_EQ(engine->StartLongCfg(user, kLongCfgCmdStreamInfo, body, sizeof body, &OnLongCfg, nullptr, &session),
              0)
        << ZAN_GetLastError();
    ASSERT_TRUE(device.WaitForCommands(1, 5s));
    const PushFrame request = device.Commands().back();
    ASSERT_EQ(request.body.size(), 10u);
    EXPECT_EQ(Be16(request.body.data() + 6), uint16_t(session));
    PushFrame answer;
    const int fd = TakeConnectBack(&answer);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(answer.Status(), 1);
    ASSERT_TRUE(SendAll(fd, devsim::LongCfgMessage(1001, 1, devsim::StreamInfoItem72(7))));
    ASSERT_TRUE(SendAll(fd, devsim::LongCfgMessage(1000, 0)));
    ASSERT_TRUE(WaitUntil([] {
        std::lock_guard<std::mutex> g(g_longMu);
        return g_long.size() >= 2;
    }));
    {
        std::lock_guard<std::mutex> g(g_longMu);
        EXPECT_EQ(g_long[0].first, 2u);
        ASSERT_EQ(g_long[0].second.size(), 72u);
        ZXR_STREAM_INFO info;
        std::memcpy(&info, g_long[0].second.data(), sizeof info);
        EXPECT_EQ(info.dwChannel, 7u);
    }
    EXPECT_EQ(engine->CloseLongCfg(session), 0);
    EXPECT_TRUE(ClosedByClient(fd));
}

} // namespace

namespace {

std::atomic<uint64_t> g_churnBytes{0};
void OnChurnPreview(int32_t, uint32_t, char*, uint32_t size, void*)
{
    g_churnBytes += size;
}

// The device's side of one running session: sends `packet` again and again
// until the client closes the connection (or a bound is reached).
std::thread Feed(int fd, Bytes packet)
{
    timeval limit{0, 200 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return std::thread([fd, packet] {
        for (int i = 0; i < 3000; ++i) {
            if (!pushpeer::SendAll(fd, packet))
                return;
            std::this_thread::sleep_for(1ms);
        }
    });
}

} // namespace

// A device logs out (ZAN_Logout of its user) while a session of every
// module runs on connections it opened, data flow into each, and commands
// for it and for a second device run on other threads: every one of its
// sessions ends and closes its connection, the second device goes on.
TEST_F(PushSessions, LogoutWhileEveryModulesSessionsRun)
{
    ASSERT_TRUE(ZAN_SetPushPreviewCallBack(
        [](int32_t, int32_t handle, void*, void*) { return ZAN_SetRealDataCallBack(handle, &OnChurnPreview, nullptr) ? 0 : 1; },
        nullptr));
    // Declared before the device, whose hooks use them until it stops.
    int32_t victim = -1;
    ConnectBacks otherBacks;
    devsim::Device otherHandlers;
    devsim::PushDevice other{otherHandlers};
    devsim::PushLogon second;
    second.deviceId = "DEVSIM-PUSH-02";
    second.serial = "DEVSIM-PUSH-SERIAL-2";
    PushFrame logon2;
    ASSERT_TRUE(other.Logon("127.0.0.1", port, second, &logon2));
    ASSERT_EQ(logon2.Status(), 1);
    victim = int32_t(pushpeer::Be32(logon2.body.data() + 4));

    // Connect-backs of the second device, for a format and a long configuration.
    for (uint32_t command : {0x30C00u, uint32_t(kLongCfgCmdStreamInfo)})
        otherBacks.On(otherHandlers, other, port, victim, command, command == 0x30C00 ? 4 : -4);

    auto open = [&](uint32_t command, const Bytes& content, uint8_t type = 1) {
        PushFrame answer;
        const int fd = other.OpenSession("127.0.0.1", port, command, content, &answer, type);
        if (fd >= 0)
            fds.push_back(fd);
        return std::make_pair(fd, fd >= 0 ? answer.Status() : uint8_t(0));
    };
    auto withUser = [&](size_t size, size_t at) {
        Bytes c(size, 0);
        PutBe32(c, at, uint32_t(victim));
        return c;
    };
    struct Running {
        const char* name;
        int fd;
        Bytes packet;
    };
    std::vector<Running> sessions;
    auto add = [&](const char* name, std::pair<int, uint8_t> opened, Bytes packet) {
        SCOPED_TRACE(name);
        ASSERT_GE(opened.first, 0);
        ASSERT_EQ(opened.second, 1);
        sessions.push_back({name, opened.first, std::move(packet)});
    };

    Bytes preview = withUser(28 + 40, 4);
    preview[25] = 40;
    preview[28 + 8] = 1;
    add("preview", open(0x30000, preview), Pattern(1000, 1));
    Bytes byFile = withUser(120, 0);
    add("playback", open(0x30101, byFile), Packet(20, Pattern(1000, 2)));
    Bytes talk = withUser(9, 0);
    talk[8] = 1;
    Bytes talkPacket(8, 0);
    PutBe32(talkPacket, 0, 8 + 160);
    talkPacket[4] = 1;
    const Bytes audio = Pattern(160, 3);
    talkPacket.insert(talkPacket.end(), audio.begin(), audio.end());
    add("talk", open(0x111030, talk), talkPacket);
    add("alarm", open(0x111020, withUser(4, 0)),
        devsim::AlarmFrame(130, devsim::BuildAlarmRecord(0x1105).bytes));
    Bytes picture = withUser(48, 4);
    add("picture view", open(0x1119D0, picture), Packet(1, Pattern(500, 4)));

    int formatHandle = -1;
    GetNetFormatEngine()->Init();
    ASSERT_EQ(GetNetFormatEngine()->StartFormat(victim, 1, &formatHandle), 0);
    int fd = -1;
    PushFrame answer;
    ASSERT_TRUE(otherBacks.Take(&fd, &answer));
    fds.push_back(fd);
    add("format", {fd, answer.Status()}, devsim::StatusFrame(28, std::vector<uint32_t>{1, 10}));
    int longSession = -1;
    GetLongCfgEngine()->Init();
    char body[4] = {};
    ASSERT_EQ(GetLongCfgEngine()->StartLongCfg(victim, kLongCfgCmdStreamInfo, body, sizeof body, &OnLongCfg, nullptr,
                                               &longSession),
              0);
    ASSERT_TRUE(otherBacks.Take(&fd, &answer));
    fds.push_back(fd);
    add("long configuration", {fd, answer.Status()},
        devsim::LongCfgMessage(1001, 1, devsim::StreamInfoItem72(1)));

    std::vector<std::thread> feeders;
    for (const Running& r : sessions)
        feeders.push_back(Feed(r.fd, r.packet));
    std::atomic<bool> stop{false};
    std::vector<std::thread> commanders;
    for (int t = 0; t < 4; ++t) {
        const int32_t target = t % 2 == 0 ? user : victim;
        commanders.emplace_back([target, &stop] {
            for (int i = 0; i < 200 && !stop.load(); ++i)
                ZAN_PTZControl_EX(target, 1, 21, 0);
        });
    }
    // Data is flowing before the logout.
    ASSERT_TRUE(WaitUntil([] { return g_churnBytes.load() > 5000; }));
    EXPECT_TRUE(ZAN_Logout(victim));
    for (const Running& r : sessions) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(ClosedByClient(r.fd));
    }
    EXPECT_TRUE(other.WaitForClose(5s));
    stop = true;
    for (std::thread& t : commanders)
        t.join();
    for (std::thread& t : feeders)
        t.join();
    EXPECT_TRUE(ZAN_PTZControl_EX(user, 1, 21, 0)) << "the first device is untouched";
    GetNetFormatEngine()->StopFormat(formatHandle);
    GetLongCfgEngine()->CloseLongCfg(longSession);
    other.Stop();
}
