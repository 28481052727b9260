// The DDNS message library's reading of one message after another from a
// block of text: the framing, the Data_Param line and each class's body
// decoding, the XML answers of the DDNS server among them. Every message
// must take a count of bytes within what is left.
#include "message.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace farwire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    int at = 0;
    const int length = int(size);
    while (at < length) {
        int consumed = 0;
        CQXMessage* m = CQXParsePacket(text + at, length - at, &consumed);
        if (m == nullptr)
            break;
        if (m->ClassName() == nullptr || std::strlen(m->ClassName()) == 0)
            std::abort();
        m->AddRef();
        m->Release();
        if (consumed <= 0)
            break;
        if (consumed > length - at)
            std::abort();
        at += consumed;
    }
    return 0;
}
