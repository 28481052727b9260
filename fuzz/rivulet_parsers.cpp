// The stream client's readers of device input: the first byte picks one.
// 0: an XML answer; 1: an HTTP answer head; 2: framed TCP data from the
// RTSP client, cut into deliveries at the positions the next bytes give.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Dom.h"
#include "HttpMessage.h"
#include "RtspSession.h"

using namespace rivulet;

namespace {

int CountPacket(int event, int kind, void* data, int length, void* user)
{
    if (event != kRtspEventData || kind != 2 || data == nullptr || length < 12)
        std::abort();
    *static_cast<int*>(user) += 1;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        DomResult r;
        const DomNode top = DomNode::ParseString(rest.c_str(), &r);
        if (r.error != 0 && r.error != 1 && !top.IsEmpty())
            std::abort();
        (void)DomFindElement(top, "upgradeStatus").GetChildNode("percent", 0).GetText(0);
        break;
    }
    case 1: {
        HttpMessage m;
        if (m.SetResponseHead(rest.data(), uint32_t(rest.size())) == 0 && (m.StatusCode() < 0 || m.StatusCode() > 999))
            std::abort();
        (void)m.FindHeaders("Content-Length");
        break;
    }
    default: {
        static CRtspSession session;
        static int packets = 0;
        static bool ready = session.PrepareTcpForTest(&CountPacket, &packets) == 0;
        if (!ready)
            return 0;
        size_t at = 0;
        const size_t step = 1 + (rest.empty() ? 0 : uint8_t(rest[0]) % 64);
        while (at < rest.size()) {
            const size_t n = std::min(step, rest.size() - at);
            session.FeedTcpData(reinterpret_cast<const uint8_t*>(rest.data()) + at, uint32_t(n));
            at += n;
            if (session.BufferedBytes() >= CRtspSession::kTcpBufferSize)
                std::abort();
        }
        break;
    }
    }
    return 0;
}
