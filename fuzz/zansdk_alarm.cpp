// Alarm channel frames as the link hands them to the alarm module: the
// input is cut into frames by their big-endian length words (each frame in
// a heap buffer of exactly its size, so that a read past it is caught) and
// fed to one session in order, so that snapshot chunks meet the record
// they belong to. A length word is bounded by the bytes left; the first
// byte of the input, when its top bit is clear, forces the type of the
// first frame into one the module knows.
//
// Every delivery must stay within the largest record plus the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZANSDK.h"
#include "alarm/AlarmEngine.h"
#include "messcallback/MessCallBack.h"

namespace {

const uint32_t kTypes[] = {2,   20,  23,  102, 103, 104, 105, 106, 107, 108, 110, 120, 121,    123,    124,
                           125, 127, 130, 131, 132, 133, 134, 135, 136, 137, 140, 142, 143,    144,    150,
                           151, 170, 23,  23,  23,  23,  23,  23,  23,  23,  23,  23,  0x20001, 0x20002};

size_t g_inputSize = 0;

ZAN_BOOL OnMessage(int32_t, ZXR_ALARMER_EX* alarmer, char* data, uint32_t length, void*)
{
    if (alarmer == nullptr || data == nullptr || length > g_inputSize + 16384)
        std::abort();
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum = uint8_t(sum + uint8_t(data[i]));
    (void)sum;
    return 1;
}

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        if (CreateMsgCallBackInstance() != 0)
            std::abort();
        GetMsgCallBackInstance()->SetMessageCallBack(&OnMessage, nullptr);
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;
    g_inputSize = size;
    CAlarmSession* session = new CAlarmSession();
    if (session == nullptr)
        return 0;
    const bool forceType = (data[0] & 0x80) == 0;
    const uint32_t forced = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    size_t at = 1;
    bool first = true;
    while (size - at >= 8) {
        uint32_t length = Be32(data + at);
        if (length < 8 || length > size - at)
            length = uint32_t(size - at);
        std::vector<uint8_t> frame(data + at, data + at + length);
        if (first && forceType) {
            frame[4] = uint8_t(forced >> 24);
            frame[5] = uint8_t(forced >> 16);
            frame[6] = uint8_t(forced >> 8);
            frame[7] = uint8_t(forced);
        }
        first = false;
        auto* exact = static_cast<uint8_t*>(std::malloc(frame.size()));
        if (exact == nullptr)
            break;
        std::memcpy(exact, frame.data(), frame.size());
        session->ProcessAlarmMessage(exact, uint32_t(frame.size()));
        std::free(exact);
        at += length;
    }
    delete session;
    return 0;
}
