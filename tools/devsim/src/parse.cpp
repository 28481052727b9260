// Request parsing: which header form a request carries and what its fields
// hold. Every length is checked against the bytes actually present.
#include <cstring>

#include "devsim/devsim.h"
#include "wire.h"

namespace devsim {

namespace {

// Stores the message only when a destination was given and always returns false, so each failure
// path is a single return statement.
bool Fail(std::string* error, const char* text)
{
    if (error != nullptr)
        *error = text;
    return false;
}

// Parses the push form. The fixed fields sit in bytes 4 to 15, and the header-length byte may
// stretch the header up to kPushHeaderMax. The header's last four bytes give the content length,
// and the request must be exactly header plus content. For example, a header length of 20 with a
// content word of 8 requires n == 28.
bool ParsePush(const uint8_t* p, size_t n, RequestHeader* h, std::vector<uint8_t>* payload,
               std::string* error)
{
    using namespace wire;
    if (n < kPushHeader)
        return Fail(error, "push header truncated");
    h->form = HeaderForm::Push;
    h->pushKind = p[4];
    h->headerLength = p[5];
    h->pushByte6 = p[6];
    h->pushByte7 = p[7];
    h->command = Be32(p + 8);
    h->sequence = Be32(p + 12);
    if (h->pushKind == 0)
        return Fail(error, "push kind 0");
    if (h->headerLength < kPushHeader || h->headerLength > kPushHeaderMax)
        return Fail(error, "push header length out of range");
    if (h->pushKind == 1 && h->headerLength != kPushHeader)
        return Fail(error, "push kind 1 with a header length other than 20");
    if (n < h->headerLength)
        return Fail(error, "push header truncated");
    // This read is in bounds because n >= headerLength >= kPushHeader has just been checked.
    const uint32_t content = Be32(p + h->headerLength - 4);
    if (content > kBodyLimit)
        return Fail(error, "push content too long");
    // Widening to size_t before adding keeps the sum from wrapping in 32 bits.
    if (n != h->headerLength + size_t(content))
        return Fail(error, "push content length does not match");
    h->totalLength = uint32_t(n);
    payload->assign(p + h->headerLength, p + n);
    return true;
}

} // namespace

// The outputs are reset first. After a failure, the header may still hold fields that were read
// before the failing check.
bool ParseRequest(const uint8_t* p, size_t n, RequestHeader* h, std::vector<uint8_t>* payload,
                  std::string* error)
{
    using namespace wire;
    *h = RequestHeader{};
    payload->clear();
    if (p == nullptr || n < 4)
        return Fail(error, "request truncated");
    // The push form is tested before the length word, because a push request does not begin with a
    // total length.
    if (std::memcmp(p, kPushMagic, 4) == 0)
        return ParsePush(p, n, h, payload, error);

    h->totalLength = Be32(p);
    if (h->totalLength != n)
        return Fail(error, "length field does not match the request");
    if (n < kNormalHeader)
        return Fail(error, "header truncated");
    if (p[5] > 1)
        return Fail(error, "unknown address form");
    h->ipv6 = p[5] == 1;
    h->versionByte = p[4];
    h->command = Be32(p + 12);
    const bool login = IsLoginCommand(h->command);
    // The header length depends on both the command and the address form, so the second truncation
    // check can only follow this choice.
    h->headerLength = login ? (h->ipv6 ? kLoginHeader6 : kLoginHeader)
                            : (h->ipv6 ? kNormalHeader6 : kNormalHeader);
    if (n < h->headerLength)
        return Fail(error, "header truncated");

    if (login) {
        h->form = HeaderForm::Login;
        h->clientVersion = Be32(p + 16);
        std::memcpy(h->clientMac.data(), p + 28, 6);
        if (h->ipv6) {
            std::memcpy(h->clientIPv6.data(), p + 36, 16);
        } else {
            h->loginMarker = Be32(p + 20);
            // The IPv4 address is read little-endian, while the neighbouring words are big-endian.
            h->clientIPv4 = Le32(p + 24);
            h->loginFlag = p[34];
        }
    } else {
        h->form = HeaderForm::Normal;
        if (!h->ipv6)
            h->clientIPv4 = Le32(p + 16);
        h->deviceUserId = Be32(p + 20);
        std::memcpy(h->clientMac.data(), p + 24, 6);
        if (h->ipv6)
            std::memcpy(h->clientIPv6.data(), p + 32, 16);
    }
    payload->assign(p + h->headerLength, p + n);
    return true;
}

} // namespace devsim
