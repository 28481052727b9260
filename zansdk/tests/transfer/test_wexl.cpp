// The Wexl upgrade at engine level: the caller's command and body, each
// progress report to the callback, a failed link opened again with the
// command sent again, and a stop during the reconnect wait.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "devsim/format_service.h"
#include "testsupport.h"
#include "transfer/WexlUpgrade.h"
#include "transfer_rig.h"

namespace {

using devsim::StatusFrame;
using halvex::test::WaitUntil;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint32_t kCommand = 0x111A40;

struct Reports {
    std::mutex mu;
    std::vector<std::pair<uint32_t, uint32_t>> seen;   // state, progress
    static void Callback(int, WEXL_UPGRADE_STATUS* status, uint32_t length, void* user)
    {
        auto* self = static_cast<Reports*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        if (length == sizeof *status)
            self->seen.emplace_back(status->state, status->progress);
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> lock(mu);
        return seen.size();
    }
};

class Wexl : public transfer_test::Rig {
protected:
    // Each request gets the next list of frames; the connection then stays
    // open (or, with `drop`, closes).
    void Serve(std::vector<std::vector<Bytes>> plays, std::vector<bool> drops)
    {
        device.SetHandler(kCommand, [this, plays, drops](const devsim::Request& req) {
            const size_t n = requests.fetch_add(1);
            {
                std::lock_guard<std::mutex> lock(mu);
                bodies.push_back(req.payload);
            }
            devsim::Reply reply;
            const std::vector<Bytes> frames = n < plays.size() ? plays[n] : std::vector<Bytes>{};
            const bool drop = n < drops.size() && drops[n];
            reply.follow = [frames, drop](int fd, int stopFd) {
                for (const Bytes& f : frames)
                    send(fd, f.data(), f.size(), MSG_NOSIGNAL);
                if (drop)
                    return;
                uint8_t sink[64];
                pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
                while (poll(fds, 2, 200) >= 0 && (fds[1].revents & POLLIN) == 0) {
                    if ((fds[0].revents & POLLIN) != 0 && recv(fd, sink, sizeof sink, 0) <= 0)
                        return;
                }
            };
            return reply;
        });
    }
    int Start()
    {
        engine->Init();
        int handle = -1;
        const Bytes body = {'W', 'E', 'X', 'L', 1, 2, 3};
        if (engine->StartUpgrade(user, kCommand, body.data(), uint32_t(body.size()), &handle, &Reports::Callback,
                                 &reports) != 0)
            return -1;
        return handle;
    }
    int State(int handle)
    {
        int state = -9;
        engine->GetUpgradeState(handle, &state);
        return state;
    }

    CWexlUpgradeEngine* engine = GetWexlUpgradeEngine();
    Reports reports;
    std::atomic<size_t> requests{0};
    std::mutex mu;
    std::vector<Bytes> bodies;
};

TEST_F(Wexl, ProgressReachesTheCallback)
{
    Serve({{StatusFrame(24, {30}), StatusFrame(24, {60}), StatusFrame(1, {0})}}, {});
    const int handle = Start();
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return reports.Size() == 3; }));
    EXPECT_EQ(reports.seen, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 30}, {2, 60}, {1, 100}}));
    EXPECT_EQ(State(handle), 1);
    EXPECT_EQ(bodies.at(0), (Bytes{'W', 'E', 'X', 'L', 1, 2, 3}));
    EXPECT_EQ(engine->StopUpgrade(handle), 0);
}

// A link that fails is opened again and the command sent again, same body.
TEST_F(Wexl, FailedLinkReconnectsAndSendsAgain)
{
    GetGlobalCtrl()->SetReconnect(1, 50);
    Serve({{StatusFrame(24, {10})}, {StatusFrame(24, {50}), StatusFrame(1, {0})}}, {true, false});
    const int handle = Start();
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(WaitUntil([&] { return State(handle) == 1; }, 10s));
    EXPECT_EQ(requests.load(), 2u);
    {
        std::lock_guard<std::mutex> lock(mu);
        ASSERT_EQ(bodies.size(), 2u);
        EXPECT_EQ(bodies[0], bodies[1]);
    }
    EXPECT_EQ(engine->StopUpgrade(handle), 0);
}

// A stop during the reconnect wait ends at once.
TEST_F(Wexl, StopDuringTheReconnectWaitEndsAtOnce)
{
    GetGlobalCtrl()->SetReconnect(1, 20000);
    Serve({{StatusFrame(24, {10})}}, {true});
    const int handle = Start();
    ASSERT_GE(handle, 0);
    for (int i = 0; i < 3; ++i)
        device.Script(kCommand, devsim::Action::Status(13));
    // The refused second attempt shows the session waiting to reconnect.
    ASSERT_TRUE(WaitUntil([&] {
        size_t n = 0;
        for (const devsim::Request& r : device.Requests())
            n += r.header.command == kCommand;
        return n >= 2;
    }, 10s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->StopUpgrade(handle), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(State(handle), -9);   // the session is gone
    device.ClearScripts();
}

} // namespace
