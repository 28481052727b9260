// Plain alarm messages as a listen server hands them over: the input is
// one whole message ([length][byte][byte][type][device head][records]) in a
// buffer of exactly its size, so any read past it is caught. The first byte
// of the input is forced into a known type when the second asks for it, so
// that every handler is reached often.
//
// Every delivery must carry a record no larger than the largest converted
// record plus the input, and an alarmer whose texts are terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZANSDK.h"
#include "monitor/ListenMessages.h"

namespace {

const uint8_t kTypes[] = {2,  3,  4,  5,  18, 20, 24, 25, 26, 27, 28,  30,  31,  32,  33,  34,  35,  36,
                          37, 38, 39, 40, 48, 49, 50, 51, 52, 53, 128, 129, 137, 140, 141, 142, 143, 144};

size_t g_inputSize = 0;

void OnListen(int32_t, ZXR_ALARMER_EX* alarmer, char* data, uint32_t length, void*)
{
    if (alarmer == nullptr || data == nullptr)
        std::abort();
    if (length > g_inputSize + 16384)
        std::abort();
    if (strnlen(alarmer->sDeviceIP, sizeof alarmer->sDeviceIP) == sizeof alarmer->sDeviceIP)
        std::abort();
    // Touch every byte handed out.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum = uint8_t(sum + uint8_t(data[i]));
    (void)sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    std::vector<uint8_t> copy(data + 1, data + size);
    if (copy.size() >= 7 && (data[0] & 0x80) == 0)
        copy[6] = kTypes[data[0] % sizeof kTypes];
    if (copy.size() >= 4) {
        const uint32_t length = uint32_t(copy.size());
        std::memcpy(copy.data(), &length, 4);
    }
    char* message = static_cast<char*>(std::malloc(copy.empty() ? 1 : copy.size()));
    if (message == nullptr)
        return 0;
    std::memcpy(message, copy.data(), copy.size());
    g_inputSize = copy.size();
    ListenTarget target;
    target.mode = 0;
    target.callback = &OnListen;
    ProcessListenMessage(target, message, uint32_t(copy.size()), nullptr, -1);
    std::free(message);
    return 0;
}
