// Sessions that open their link again on their own (picture preview, serial
// channel, alarm channel, Wexl upgrade): a device that accepts every link
// and then never sends a byte. Each link, the first and every one a
// reconnect opens, must be given up after the session's tolerated count of
// its receive time-out, and a new one opened. A link that did not get the
// session's time-out, or got it only after its receive thread had begun to
// wait, sits on the link's built-in five seconds for every count or for
// the first one.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ZANSDK.h"
#include "alarm/AlarmEngine.h"
#include "devsim/alarm_service.h"
#include "devsim/devsim.h"
#include "globalctrl/GlobalCtrl.h"
#include "screenpic/PicUploadEngine.h"
#include "statuslink/StatusLink.h"
#include "testsupport.h"
#include "transfer/NetSerial.h"
#include "transfer/TransferCommon.h"
#include "transfer/WexlUpgrade.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using halvex::test::WaitUntil;

// The shortened receive time-out of every session's links. The tolerated
// counts: 6 for preview and alarm links (the link time-out over the nominal
// time-out), 3 for transfer links (set below): a silent link is given up
// after at most 1.2 s plus the reconnect interval.
constexpr uint32_t kRecvTimeoutMs = 200;
constexpr uint32_t kTransferLimit = 3;
// Far above 1.2 s, far below the 15 s and more a link left on its built-in
// five seconds would take.
constexpr auto kGiveUpBound = 4s;
constexpr uint32_t kWexlCommand = 0x111A40;

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

// When each link of the session's commands was accepted.
struct Links {
    std::mutex mu;
    std::vector<Clock::time_point> opened;

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mu);
        return opened.size();
    }
};

struct Session {
    const char* name;
    std::vector<uint32_t> commands;   // the device commands that open its link
    std::function<int(int user)> start;   // a handle, or -1
    std::function<int(int handle)> stop;  // 0 when stopped
};

class Relink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetReconnect(50, 1), 1);
        SetRequestLinkRecvTimeout(kRecvTimeoutMs);
        SetTransferRecvTimeoutForTest(kRecvTimeoutMs, kTransferLimit);
        SetAlarmRecvTimeout(kRecvTimeoutMs);
        SetAlarmTickPeriod(50);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
    }
    void TearDown() override
    {
        EXPECT_EQ(ZAN_Cleanup(), 1);
        SetRequestLinkRecvTimeout(0);
        SetTransferRecvTimeoutForTest(0, 0);
        SetAlarmRecvTimeout(0);
        SetAlarmTickPeriod(0);
        device.Stop();
    }
    // Every request of `command` is answered with success; the device then
    // reads and drops what comes on the link, never sends, and keeps the
    // link open until the client closes it.
    void ServeSilently(uint32_t command, Links* links)
    {
        device.SetHandler(command, [links](const devsim::Request&) {
            {
                std::lock_guard<std::mutex> lock(links->mu);
                links->opened.push_back(Clock::now());
            }
            devsim::Reply reply;
            reply.follow = [](int fd, int stopFd) {
                uint8_t sink[256];
                pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
                while (poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) == 0) {
                    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && recv(fd, sink, sizeof sink, 0) <= 0)
                        return;
                }
            };
            return reply;
        });
    }

    // The device's handlers point at these until it stops.
    std::deque<Links> served;
    devsim::Device device;
    int user = -1;
};

void IgnorePicture(int, uint32_t, char*, uint32_t, void*) {}

const Session kSessions[] = {
    {"picture preview", {kPicCmdPreview, kPicCmdPreviewOld},
     [](int user) {
         uint8_t param[kPicPreviewParamSize] = {};
         int session = -1;
         GetPicUploadEngine()->Init();
         return GetPicUploadEngine()->StartPicPreview(user, param, &IgnorePicture, nullptr, &session) == 0 ? session
                                                                                                          : -1;
     },
     [](int handle) { return GetPicUploadEngine()->StopPicPreview(handle); }},
    {"serial channel", {0x30600},
     [](int user) {
         const SerialStartParam param = {user, 2, 0x30600, nullptr, nullptr, nullptr, nullptr, nullptr, {}};
         int handle = -1;
         GetNetSerialEngine()->Init();
         return GetNetSerialEngine()->StartSerial(&param, &handle) == 0 ? handle : -1;
     },
     [](int handle) { return GetNetSerialEngine()->StopSerial(handle); }},
    {"alarm channel", {devsim::kCmdAlarmSetup, devsim::kCmdAlarmSetupOld}, [](int user) { return int(ZAN_SetupAlarmChan(user)); },
     [](int handle) { return ZAN_CloseAlarmChan(handle) == 1 ? 0 : -1; }},
    {"Wexl upgrade", {kWexlCommand},
     [](int user) {
         const uint8_t body[] = {'W', 'X'};
         int handle = -1;
         GetWexlUpgradeEngine()->Init();
         return GetWexlUpgradeEngine()->StartUpgrade(user, kWexlCommand, body, sizeof body, &handle, nullptr,
                                                     nullptr) == 0
                    ? handle
                    : -1;
     },
     [](int handle) { return GetWexlUpgradeEngine()->StopUpgrade(handle); }},
};

// Three links in a row on a silent device: the first one's give-up is the
// control, the second's (the first reconnected link) is what is checked.
TEST_F(Relink, EveryNewLinkOfASilentDeviceIsGivenUpWithinTheBound)
{
    for (const Session& s : kSessions) {
        SCOPED_TRACE(s.name);
        Links& links = served.emplace_back();
        for (uint32_t command : s.commands)
            ServeSilently(command, &links);
        const int handle = s.start(user);
        ASSERT_GE(handle, 0) << LastError();
        const bool third = WaitUntil([&] { return links.Count() >= 3; }, 3 * kGiveUpBound);
        std::vector<Clock::time_point> opened;
        {
            std::lock_guard<std::mutex> lock(links.mu);
            opened = links.opened;
        }
        const auto stopStart = Clock::now();
        EXPECT_EQ(s.stop(handle), 0);
        EXPECT_LT(Clock::now() - stopStart, kGiveUpBound);
        if (!third) {
            ADD_FAILURE() << "links opened: " << opened.size();
            continue;
        }
        for (size_t i = 1; i < 3; ++i) {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(opened[i] - opened[i - 1]);
            EXPECT_LT(gap, kGiveUpBound) << "link " << i << " held for " << gap.count() << " ms";
        }
    }
}

} // namespace
