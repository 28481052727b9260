// The DDNS client's assembler of received bytes into messages, fed in
// pieces whose size the first input byte picks. The buffer fill must stay
// within the buffer, large bodies within their capacity, and every message
// handed to the listener must be a whole, named one.
#include "assembler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace farwire;

namespace {

struct Checker : ICmdListener {
    int OnCommand(int, int, CQXMessage* m) override
    {
        if (m == nullptr || m->ClassName() == nullptr)
            std::abort();
        ++commands;
        return 0;
    }
    int OnLargeCommand(int, int, CQXMessage* m, const char* body, int length) override
    {
        if (m == nullptr || length < 0 || length > CmdAssembler::kLargeCapacity || (length > 0 && body == nullptr))
            std::abort();
        // Every byte of the body must be readable.
        volatile char sum = 0;
        for (int i = 0; i < length; ++i)
            sum = char(sum + body[i]);
        ++commands;
        return 0;
    }
    int OnParseError(int, int, int code) override
    {
        if (code != kNotYet && code != kOverflow && code != kMalformed)
            std::abort();
        return 0;
    }
    int commands = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 20)
        return 0;
    const size_t piece = 1 + size_t(data[0]) * 16;
    ++data;
    --size;
    Checker checker;
    CmdAssembler assembler(0, 1, &checker);
    for (size_t at = 0; at < size;) {
        const size_t n = std::min(piece, size - at);
        assembler.Feed(reinterpret_cast<const char*>(data + at), int(n));
        at += n;
        if (assembler.fill() < 0 || assembler.fill() > CmdAssembler::kBufferSize)
            std::abort();
    }
    return 0;
}
