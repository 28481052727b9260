// The RTSP client's reader of what a server sends on the control connection:
// replies and interleaved frames, walked the way the session walks them.
// Every consumed count and interleaved payload must lie within the bytes
// given, and a reply's headers, body and authentication challenges, session
// and transport values go through their own parsers.
#include "parse.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace cordline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    while (at < size) {
        Message m;
        size_t consumed = 0;
        std::string error;
        const Parsed p = ParseNext(data + at, size - at, &m, &consumed, &error);
        if (p == Parsed::NeedMore || p == Parsed::Error)
            break;
        if (consumed == 0 || consumed > size - at)
            std::abort();
        if (p == Parsed::Interleaved) {
            if (m.payloadOffset > consumed || m.payloadLength > consumed - m.payloadOffset)
                std::abort();
            ValidRtp(data + at + m.payloadOffset, m.payloadLength);
        } else if (p == Parsed::Response) {
            if (m.response.body.size() > kMaxBody)
                std::abort();
            Challenge c;
            ParseChallenges(m.response.Headers("WWW-Authenticate"), &c);
            if (const std::string* s = m.response.Header("Session")) {
                std::string id;
                int timeout = 0;
                ParseSession(*s, &id, &timeout);
            }
            if (const std::string* t = m.response.Header("Transport")) {
                TransportReply reply;
                ParseTransport(*t, &reply);
            }
        }
        at += consumed;
    }
    return 0;
}
