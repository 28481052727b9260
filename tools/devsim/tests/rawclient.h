// A raw TCP client and request builders for the device tests, written from
// the wire layout of the protocol (not from any encoder of ours), and the
// credential fields computed by outside programs (python3, openssl).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport.h"
#include "zan_wire_constants.h"

namespace rawtest {

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const Bytes& v)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

inline Bytes Unhex(const std::string& s)
{
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

inline void Be32(Bytes& b, size_t off, uint32_t v)
{
    b[off] = uint8_t(v >> 24);
    b[off + 1] = uint8_t(v >> 16);
    b[off + 2] = uint8_t(v >> 8);
    b[off + 3] = uint8_t(v);
}

// Client address used in every header: 10.0.0.5, MAC 02:11:22:33:44:55.
inline constexpr uint8_t kClientIPv4Wire[4] = {0x05, 0x00, 0x00, 0x0A};   // little-endian on the wire
inline constexpr uint8_t kClientMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Login-family request: IPv4 header of 36 bytes (or IPv6 of 52) and the
// 48-byte user/password payload.
inline Bytes LoginRequest(uint32_t command, uint32_t clientVersion, uint8_t versionByte, const Bytes& fields48,
                          bool ipv6 = false, uint32_t marker = zanwire::kLoginMarker)
{
    const size_t header = ipv6 ? 52 : 36;
    Bytes b(header, 0);
    Be32(b, 0, uint32_t(header + fields48.size()));
    b[4] = versionByte;
    b[5] = ipv6 ? 1 : 0;
    Be32(b, 12, command);
    Be32(b, 16, clientVersion);
    std::memcpy(&b[28], kClientMac, 6);
    if (ipv6) {
        for (int i = 0; i < 16; ++i)
            b[36 + size_t(i)] = uint8_t(0xFD + i);
    } else {
        Be32(b, 20, marker);
        std::memcpy(&b[24], kClientIPv4Wire, 4);
        b[34] = 1;
    }
    b.insert(b.end(), fields48.begin(), fields48.end());
    return b;
}

// Every other command: IPv4 header of 32 bytes (IPv6: 48) and the payload.
inline Bytes NormalRequest(uint32_t command, uint32_t deviceUserId, const Bytes& payload = {},
                           uint8_t versionByte = 99, bool ipv6 = false)
{
    const size_t header = ipv6 ? 48 : 32;
    Bytes b(header, 0);
    Be32(b, 0, uint32_t(header + payload.size()));
    b[4] = versionByte;
    b[5] = ipv6 ? 1 : 0;
    Be32(b, 12, command);
    if (!ipv6)
        std::memcpy(&b[16], kClientIPv4Wire, 4);
    Be32(b, 20, deviceUserId);
    std::memcpy(&b[24], kClientMac, 6);
    if (ipv6)
        for (int i = 0; i < 16; ++i)
            b[32 + size_t(i)] = uint8_t(0x20 + i);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Push-form request: 20-byte header (kind 1, length 20, 1, 0x80).
inline Bytes PushRequest(uint32_t command, uint32_t sequence, const Bytes& payload)
{
    Bytes b = {0xD7, 0xC9, 0xCE, 0xC4, 1, 20, 1, 0x80};
    b.resize(20, 0);
    Be32(b, 8, command);
    Be32(b, 12, sequence);
    Be32(b, 16, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Expected 16-byte reply header.
inline Bytes ReplyHeader(uint32_t length, uint32_t status, uint32_t extra)
{
    Bytes b(16, 0);
    Be32(b, 0, length);
    Be32(b, 8, status);
    Be32(b, 12, extra);
    return b;
}

class RawClient {
public:
    explicit RawClient(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient()
    {
        if (fd_ != -1)
            close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ != -1; }

    bool Send(const Bytes& b)
    {
        size_t off = 0;
        while (off < b.size()) {
            const ssize_t k = send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            off += size_t(k);
        }
        return true;
    }

    void CloseWrite() { shutdown(fd_, SHUT_WR); }

    // Reads up to n bytes, stopping early at end of stream, an error or the
    // time-out. `lastError` tells which: 0 end of stream or complete,
    // ETIMEDOUT, or the receive error (ECONNRESET …).
    Bytes Read(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        Bytes out;
        lastError = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        uint8_t buf[4096];
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                lastError = ETIMEDOUT;
                break;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                continue;
            const ssize_t k = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (k == 0) {
                closedByPeer = true;
                break;
            }
            if (k < 0) {
                lastError = errno;
                break;
            }
            out.insert(out.end(), buf, buf + k);
        }
        return out;
    }

    // One whole reply: the header, then as many body bytes as it announces.
    Bytes ReadReply()
    {
        Bytes r = Read(16);
        if (r.size() == 16) {
            const uint32_t len = uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3];
            if (len > 16 && len < 0x10000) {
                const Bytes body = Read(len - 16);
                r.insert(r.end(), body.begin(), body.end());
            }
        }
        return r;
    }

    int lastError = 0;
    bool closedByPeer = false;

private:
    int fd_ = -1;
};

inline std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// DES-ECB over whole 8-byte blocks by the openssl command (legacy
// provider); empty when it refuses.
inline Bytes OpensslDes(const Bytes& data, const uint8_t* key, bool decrypt)
{
    std::vector<std::string> argv = {"openssl", "enc"};
    if (decrypt)
        argv.push_back("-d");
    for (const char* a : {"-des-ecb", "-provider", "legacy", "-provider", "default", "-nopad", "-K"})
        argv.push_back(a);
    argv.push_back(Hex(Bytes(key, key + 8)));
    const auto r = halvex::test::RunCommand(argv, std::string(data.begin(), data.end()));
    if (r.exitCode != 0 || r.output.size() != data.size())
        return {};
    return {r.output.begin(), r.output.end()};
}

struct FieldSpec {
    std::string form;       // "scramble", "plain" or "hmac"
    std::string user;
    std::string password;
    std::string challenge;  // key of "hmac"
};

// The 48 payload bytes (32 user, 16 password) for each spec, by python3 in
// one run (starting python is the slow part). Texts travel as hex.
inline std::vector<Bytes> PythonFieldsBatch(const std::vector<FieldSpec>& specs)
{
    auto hex = [](const std::string& t) { return Hex(Bytes(t.begin(), t.end())); };
    std::string input;
    for (const auto& s : specs)
        input += s.form + " " + hex(s.user) + "- " + hex(s.password) + "- " + hex(s.challenge) + "-\n";
    const std::string table(zanwire::kScrambleDigits, 10);
    const std::string program =
        "import hmac, sys\n"
        "table = sys.argv[1]\n"
        "M = " + std::to_string(zanwire::kScrambleMultiplier) + "\n"
        "def scramble(t):\n"
        "    if not t: return b''\n"
        "    s = 0\n"
        "    for i, b in enumerate(t, 1):\n"
        "        c = b - 256 if b > 127 else b\n"
        "        s = (s + (i ^ ((i * c) & 0xFFFFFFFF))) & 0xFFFFFFFF\n"
        "    return ''.join(table[int(d)] for d in str((s * M) & 0xFFFFFFFF)).encode()\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    form, user, pw, key = line.split()\n"
        "    user, pw, key = (bytes.fromhex(x[:-1]) for x in (user, pw, key))\n"
        "    user, pw = user[:32], pw[:16]\n"
        "    if form == 'scramble': u, p = scramble(user), scramble(pw)\n"
        "    elif form == 'plain': u, p = user, pw\n"
        "    else: u, p = hmac.new(key, user, 'md5').digest(), hmac.new(key, pw, 'md5').digest()\n"
        "    print((u.ljust(32, b'\\0') + p.ljust(16, b'\\0')).hex())\n";
    const auto r = halvex::test::RunCommand({"python3", "-c", program, table}, input);
    std::vector<Bytes> out;
    if (r.exitCode != 0)
        return out;
    size_t pos = 0;
    for (size_t i = 0; i < specs.size(); ++i) {
        const size_t nl = r.output.find('\n', pos);
        out.push_back(Unhex(r.output.substr(pos, nl - pos)));
        pos = nl == std::string::npos ? r.output.size() : nl + 1;
    }
    return out;
}

inline std::vector<std::pair<std::string, Bytes>>& FieldCache()
{
    static std::vector<std::pair<std::string, Bytes>> cache;
    return cache;
}

inline std::string FieldKey(const FieldSpec& s)
{
    return s.form + '\x01' + s.user + '\x01' + s.password + '\x01' + s.challenge;
}

// Computes several specs in one python run for later PythonFields calls.
inline void PrefetchFields(const std::vector<FieldSpec>& specs)
{
    const auto got = PythonFieldsBatch(specs);
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].size() == 48)
            FieldCache().emplace_back(FieldKey(specs[i]), got[i]);
}

// One spec, remembered for the rest of the test program.
inline Bytes PythonFields(const std::string& form, const std::string& user, const std::string& password,
                          const std::string& challenge = {})
{
    const FieldSpec spec{form, user, password, challenge};
    for (const auto& [k, v] : FieldCache())
        if (k == FieldKey(spec))
            return v;
    PrefetchFields({spec});
    for (const auto& [k, v] : FieldCache())
        if (k == FieldKey(spec))
            return v;
    return {};
}

// Block-form fields (32 user bytes, 16 password bytes): per 16-byte block
// E(K1), cross the middle words, D(K2), cross, E(K1); both texts go through
// openssl together, one run per stage.
inline Bytes OpensslBlockFields(const std::string& user, const std::string& password)
{
    Bytes b(32, 0);
    std::memcpy(b.data(), user.data(), std::min<size_t>(user.size(), 16));
    std::memcpy(b.data() + 16, password.data(), std::min<size_t>(password.size(), 16));
    auto cross = [](Bytes& v) {
        for (size_t off = 0; off < v.size(); off += 16)
            std::swap_ranges(v.begin() + off + 4, v.begin() + off + 8, v.begin() + off + 8);
    };
    b = OpensslDes(b, zanwire::kBlockKey, false);
    if (b.empty())
        return b;
    cross(b);
    b = OpensslDes(b, zanwire::kBlockKey + 8, true);
    cross(b);
    b = OpensslDes(b, zanwire::kBlockKey, false);
    if (b.empty())
        return b;
    Bytes fields(b.begin(), b.begin() + 16);
    fields.resize(32, 0);
    fields.insert(fields.end(), b.begin() + 16, b.end());
    return fields;
}

// Base64 decoding for checking the device's challenges (the device encodes
// with libcrypto).
inline std::string Base64Decode(const Bytes& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t c : text) {
        if (c == '=')
            break;
        const size_t v = alphabet.find(char(c));
        if (v == std::string::npos)
            return "<invalid>";
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace rawtest
