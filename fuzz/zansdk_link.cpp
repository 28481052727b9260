// The private protocol's readers on a link: the reply header and body of a
// command, the length-prefixed and HTTP-style replies of content requests,
// and the receive thread's reading of pushed frames and framed units. The
// device's side is the other end of a socket pair that holds the input and
// is then shut for writing.
//
// The first byte picks what is read and the byte order of reply lengths;
// the second sizes the caller's buffer where one is given. Every reported
// length must lie within its buffer, every body and unit must be the input
// bytes at the place the reader has reached, and units arrive in input order.
#include "globalctrl/GlobalCtrl.h"
#include "link/VarnProtocolInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

using namespace linkwire;

namespace {

enum Mode : uint8_t { Reply, ReplyIntoBuffer, ContentReply, HttpReply, PushFrames, FramedUnits, kModes };

struct Pair {
    int link = -1;
    int device = -1;
};

Pair Connected(const uint8_t* data, size_t size)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    int room = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    for (size_t at = 0; at < size;) {
        const ssize_t n = write(fds[1], data + at, size - at);
        if (n <= 0)
            std::abort();
        at += size_t(n);
    }
    shutdown(fds[1], SHUT_WR);
    return {fds[0], fds[1]};
}

void Same(const char* got, const uint8_t* input, size_t inputSize, size_t at, size_t length)
{
    if (at > inputSize || length > inputSize - at || std::memcmp(got, input + at, length) != 0)
        std::abort();
}

// Units handed to the receive callback, checked against the input as they come.
struct Units {
    const uint8_t* input = nullptr;
    size_t size = 0;
    size_t at = 0;        // input bytes the units so far account for
    bool push = false;
    std::mutex lock;
    std::condition_variable cv;
    bool ended = false;

    static int CallBack(void* user, char* data, uint32_t length, uint32_t error)
    {
        auto* self = static_cast<Units*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        if (error != 0) {
            self->ended = true;
            self->cv.notify_all();
            return 1;
        }
        if (data == nullptr)
            std::abort();
        self->push ? self->Push(data, length) : self->Framed(data, length);
        return 0;
    }

    void Push(const char* data, uint32_t length)
    {
        const auto* u = reinterpret_cast<const uint8_t*>(data);
        if (length == 4 && std::memcmp(u, kPushMagic, 4) != 0) {
            Same(data, input, size, at, 4);   // not a frame start: passed on as it came
            at += 4;
            return;
        }
        if (length < kPushHeader || std::memcmp(u, kPushMagic, 4) != 0)
            std::abort();
        const uint32_t content = GetBe32(u + 16);
        if (content != length - kPushHeader || content > kFrameLimit)
            std::abort();
        const size_t headLength = at + 5 < size ? input[at + 5] : 0;
        if (headLength < kPushHeader)
            std::abort();
        Same(data, input, size, at, 16);
        Same(data + kPushHeader, input, size, at + headLength, content);
        at += headLength + content;
    }

    void Framed(const char* data, uint32_t length)
    {
        if (length <= 4 || length > kFrameLimit || GetBe32(reinterpret_cast<const uint8_t*>(data)) != length)
            std::abort();
        Same(data, input, size, at, length);
        at += length;
    }
};

void ReadReply(IVarnProtocolInstance& link, Mode mode, bool hostOrder, uint32_t room, const uint8_t* data,
               size_t size)
{
    std::vector<char> own(room);
    CommandRecvParam recv{};
    recv.timeout = 2000;
    recv.hostOrder = hostOrder ? 1 : 0;
    if (mode == ReplyIntoBuffer) {
        recv.buffer = own.data();
        recv.bufferSize = room;
    }
    int rc = 0;
    size_t bodyAt = 0;
    if (mode == Reply || mode == ReplyIntoBuffer) {
        rc = link.SendHeaderWithRecv(0x30200, nullptr, &recv);
        bodyAt = kReplyHeader;
    } else {
        char byte = 1;
        SendBuffer content{&byte, 1};
        recv.extra = mode == HttpReply ? 5 : 0;
        rc = link.SendContentWithRecv(&content, &recv);
        bodyAt = mode == HttpReply ? 0 : 4;
    }
    // A reply whose length word announces no body reports the header bytes
    // as received and leaves the buffer alone (callers clamp to their size).
    size_t declared = 0;
    if (mode != HttpReply && size >= bodyAt) {
        const uint32_t word = hostOrder ? GetLe32(data) : GetBe32(data);
        declared = word > bodyAt ? word - bodyAt : 0;
    }
    if (rc == 0 && (declared != 0 || mode == HttpReply)) {
        if (recv.buffer == nullptr || recv.received > recv.bufferSize)
            std::abort();
        if (mode != HttpReply && recv.received != declared)
            std::abort();
        Same(recv.buffer, data, size, bodyAt, recv.received);
    }
    if (recv.buffer != nullptr && recv.buffer != own.data())
        ReleaseRecvBuffer(&recv);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    GetGlobalCtrl()->Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 256 * 1024)
        return 0;
    const Mode mode = Mode(data[0] % kModes);
    const bool hostOrder = (data[0] / kModes) & 1;
    const uint32_t room = uint32_t(data[1]) * 64;
    data += 2;
    size -= 2;

    const Pair pair = Connected(data, size);
    LinkParam param{};
    param.attach = 1;
    param.socket = pair.link;
    auto* link = new IVarnProtocolInstance;
    if (mode < PushFrames) {
        param.command = 0x30200;
        if (link->AttachSocket(&param, pair.link, nullptr, nullptr) != 0)
            std::abort();
        ReadReply(*link, mode, hostOrder, room, data, size);
    } else {
        Units units;
        units.input = data;
        units.size = size;
        units.push = mode == PushFrames;
        param.command = units.push ? kCmdPushLink : (room & 64 ? 0x30101 : 0x111020);
        if (link->AttachSocket(&param, pair.link, &Units::CallBack, &units) != 0)
            std::abort();
        link->SetRecvTimeOut(2000);
        link->PauseRecv(1);
        {
            std::unique_lock<std::mutex> guard(units.lock);
            if (!units.cv.wait_for(guard, std::chrono::seconds(10), [&] { return units.ended; }))
                std::abort();   // the peer's close must end the reading
            if (units.at > size)
                std::abort();
        }
    }
    link->CloseConnection();
    delete link;
    close(pair.device);
    return 0;
}
