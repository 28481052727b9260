#include "rtp_helpers.h"

#include <sstream>

#include <openssl/evp.h>

#include "testsupport.h"

namespace cordtest {

namespace {

void Append(std::string& out, const uint8_t* p, size_t n)
{
    out.append("\0\0\0\1", 4);
    out.append(reinterpret_cast<const char*>(p), n);
}

std::vector<std::string> Md5Lines(const std::string& output)
{
    std::vector<std::string> md5s;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos)
            continue;
        std::string md5 = line.substr(comma + 1);
        while (!md5.empty() && md5.front() == ' ')
            md5.erase(0, 1);
        if (md5.size() == 32)
            md5s.push_back(md5);
    }
    return md5s;
}

} // namespace

std::string ToAnnexB(const std::vector<Packet>& packets)
{
    std::string out;
    for (const Packet& p : packets) {
        if (p.size() < 13)
            continue;
        size_t h = 12 + size_t(p[0] & 0x0F) * 4;
        if (p[0] & 0x10)
            h += 4 + ((size_t(p[h + 2]) << 8) | p[h + 3]) * 4;
        size_t end = p.size();
        if (p[0] & 0x20)
            end -= p.back();
        if (h >= end)
            continue;
        const uint8_t* pay = p.data() + h;
        const size_t n = end - h;
        const int type = pay[0] & 0x1F;
        if (type >= 1 && type <= 23) {
            Append(out, pay, n);
        } else if (type == 24) {
            for (size_t i = 1; i + 2 <= n;) {
                const size_t len = (size_t(pay[i]) << 8) | pay[i + 1];
                i += 2;
                if (i + len > n)
                    break;
                Append(out, pay + i, len);
                i += len;
            }
        } else if (type == 28 && n >= 2) {
            if (pay[1] & 0x80) {
                const uint8_t header = uint8_t((pay[0] & 0xE0) | (pay[1] & 0x1F));
                Append(out, &header, 1);
            }
            out.append(reinterpret_cast<const char*>(pay + 2), n - 2);
        }
    }
    return out;
}

std::vector<std::string> FrameMd5(const std::string& path, int limit)
{
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", path};
    return FrameMd5FromUrl(args, limit);
}

std::vector<std::string> FrameMd5FromUrl(const std::vector<std::string>& inputArgs, int limit)
{
    std::vector<std::string> args = inputArgs;
    if (limit > 0) {
        args.push_back("-frames:v");
        args.push_back(std::to_string(limit));
    }
    for (const char* a : {"-an", "-f", "framemd5", "-"})
        args.push_back(a);
    const auto result = halvex::test::RunCommand(args, {}, std::chrono::seconds(60));
    if (result.exitCode != 0)
        return {};
    return Md5Lines(result.output);
}

std::string Md5Hex(const char* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

uint16_t Seq(const Packet& p) { return uint16_t((p[2] << 8) | p[3]); }

uint32_t Ssrc(const Packet& p)
{
    return (uint32_t(p[8]) << 24) | (uint32_t(p[9]) << 16) | (uint32_t(p[10]) << 8) | p[11];
}

} // namespace cordtest
