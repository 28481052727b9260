// Chunked uploads (pictures and audio files) to a device that takes the
// request and then stops reading: a chunk send gives up within its bound,
// and a stop returns at once even while the sender is blocked in a send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioUploadDownloadEngine.h"
#include "globalctrl/GlobalCtrl.h"
#include "login/UserCtrl.h"
#include "screenpic/PicUploadEngine.h"
#include "statuslink/StatusLink.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using halvex::test::WaitUntil;

namespace {

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

bool ReadExact(int fd, uint8_t* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return false;
        const ssize_t r = recv(fd, out + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

// Answers the one request of an upload link, then sends the status that
// asks for the next chunk every 20 ms and never reads again. Its receive
// buffer is a few kilobytes, so the client's sends stall soon.
class StallingDevice {
public:
    explicit StallingDevice(uint32_t nextChunkStatus) : status_(nextChunkStatus)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~StallingDevice()
    {
        stop_ = true;
        thread_.join();
        if (conn_ >= 0)
            close(conn_);
        close(listener_);
    }
    uint16_t Port() const { return port_; }
    bool Answered() const { return answered_.load(); }
    // Bytes of the client waiting unread.
    int Pending() const
    {
        int n = 0;
        return conn_ >= 0 && ioctl(conn_, FIONREAD, &n) == 0 ? n : 0;
    }
    // Ends the connection, which releases any send blocked on it.
    void Cut() { shutdown(conn_, SHUT_RDWR); }

private:
    void Run()
    {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return;
        conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        uint8_t head[4];
        if (conn_ < 0 || !ReadExact(conn_, head, 4))
            return;
        std::vector<uint8_t> rest((uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3]) - 4);
        if (!ReadExact(conn_, rest.data(), rest.size()))
            return;
        uint8_t reply[16] = {};
        PutBe32(reply, 16);
        PutBe32(reply + 8, 1);
        send(conn_, reply, sizeof reply, MSG_NOSIGNAL);
        answered_ = true;
        uint8_t frame[8];
        PutBe32(frame, 8);
        PutBe32(frame + 4, status_);
        while (!stop_) {
            send(conn_, frame, sizeof frame, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(20ms);
        }
    }

    uint32_t status_;
    int listener_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> answered_{false};
    std::thread thread_;
};

struct Transfer {
    const char* name;
    uint32_t nextChunkStatus;
    int failedState;
    std::function<int(int user, const char* path, int* session)> start;
    std::function<int(int session)> stop;
    std::function<int(int session)> state;
};

std::vector<Transfer> Transfers()
{
    return {
        {"picture", 24, 4,
         [](int user, const char* path, int* session) {
             GetPicUploadEngine()->Init();
             uint8_t param[kPicUploadParamSize] = {};
             return GetPicUploadEngine()->StartPicUpload(user, path, param, session);
         },
         [](int session) { return GetPicUploadEngine()->StopPicUpload(session); },
         [](int session) {
             int s = -9;
             GetPicUploadEngine()->GetPicUploadState(session, &s);
             return s;
         }},
        {"audio", 3, 3,
         [](int user, const char* path, int* session) {
             GetAudioUploadDownloadEngine()->Init();
             return GetAudioUploadDownloadEngine()->StartUploadAudio(user, 1, 0, path, session);
         },
         [](int session) { return GetAudioUploadDownloadEngine()->StopAudioTransfer(session); },
         [](int session) {
             int s = -9;
             GetAudioUploadDownloadEngine()->GetAudioTransferState(session, &s);
             return s;
         }},
    };
}

class StalledDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
        // 8 MiB: far more than the buffers between the sender and a device
        // that reads nothing.
        halvex::test::WriteFile(path_, std::string(8 << 20, '\x5A'));
    }
    void TearDown() override
    {
        for (int user : users_)
            GetUserCtrl()->DelUser(user);
        SetRequestLinkRecvTimeout(0);
        GetGlobalCtrl()->Fini();
    }
    int AddUser(uint16_t port)
    {
        UserInfo info{};
        info.deviceUserId = 5;
        info.deviceVersion = 0x04012E05;
        LUX_MakeAddrByString(LUX_AF_INET, "127.0.0.1", port, &info.deviceAddr);
        std::snprintf(info.userName, sizeof info.userName, "stalled-%zu", users_.size());
        int user = -1;
        if (GetUserCtrl()->AddUser(&info, &user) != 0)
            return -1;
        users_.push_back(user);
        return user;
    }

    halvex::test::TempDir dir_;
    std::string path_ = dir_.file("upload.bin");
    std::vector<int> users_;
};

} // namespace

// With a 300 ms bound the blocked chunk send fails and the transfer ends
// failed, while the device still holds the link open and asks for chunks.
TEST_F(StalledDevice, ChunkSendGivesUpWithinItsBound)
{
    for (const Transfer& t : Transfers()) {
        SCOPED_TRACE(t.name);
        SetRequestLinkRecvTimeout(300);
        StallingDevice device(t.nextChunkStatus);
        const int user = AddUser(device.Port());
        ASSERT_GE(user, 0);
        int session = -1;
        ASSERT_EQ(t.start(user, path_.c_str(), &session), 0);
        EXPECT_TRUE(WaitUntil([&] { return t.state(session) == t.failedState; }, 10s)) << t.state(session);
        if (t.state(session) != t.failedState)
            device.Cut();   // a sender still blocked: let it go so the test ends
        EXPECT_EQ(t.stop(session), 0);
    }
}

// With a 20 s bound the sender is still blocked when the stop comes: the
// stop shuts the link down under it and returns at once.
TEST_F(StalledDevice, StopReturnsWhileTheSenderIsBlocked)
{
    for (const Transfer& t : Transfers()) {
        SCOPED_TRACE(t.name);
        SetRequestLinkRecvTimeout(20000);
        StallingDevice device(t.nextChunkStatus);
        const int user = AddUser(device.Port());
        ASSERT_GE(user, 0);
        int session = -1;
        ASSERT_EQ(t.start(user, path_.c_str(), &session), 0);
        // The device's queue fills and then stays full: the sender is inside
        // a send that cannot go on.
        int last = -1, steady = 0;
        ASSERT_TRUE(WaitUntil([&] {
            const int now = device.Pending();
            steady = now > 0 && now == last ? steady + 1 : 0;
            last = now;
            std::this_thread::sleep_for(50ms);
            return steady >= 6;
        }, 10s));
        auto stopped = std::async(std::launch::async, t.stop, session);
        const bool inTime = stopped.wait_for(3s) == std::future_status::ready;
        if (!inTime)
            device.Cut();
        EXPECT_TRUE(inTime) << "the stop waited for the blocked sender";
        EXPECT_EQ(stopped.get(), 0);
    }
}
