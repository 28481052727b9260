/*
 * Parsing and formatting helpers for an RTSP client. ParseRtspUrl and RedactUrl handle URLs.
 * ParseNext cuts a received byte stream into '$' interleaved frames and text replies, and a
 * reply's headers can be looked up case-insensitively through Response::Header and Headers.
 * ParseSdp turns a session description into an Sdp, which BuildMediaHeader reduces to a fixed-size
 * media header. The remaining functions parse Transport, Session and authentication challenge
 * header values, build Basic and Digest Authorization values, check RTP and RTCP packets, and
 * format Range and Scale values. Nothing here keeps state between calls; every result goes back
 * through return values or out-parameters.
 */
#include "parse.h"

#include "SpsReader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <openssl/evp.h>

#include "media_header.h"

namespace cordline {

namespace {

// ASCII case-insensitive equality. Each char is cast to unsigned char before tolower, because
// passing a negative char to tolower is undefined. Strings of different lengths are rejected
// before any character is compared.
bool IEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool IStartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

// Strips spaces and tabs from both ends and a carriage return from the end only, so a line still
// ending in "\r" is cleaned. A leading '\r' is kept.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Accepts only plain decimal digits that fill the whole view. from_chars for an unsigned type
// rejects a sign, and the end-pointer check rejects trailing junk. Twenty characters is the
// longest unsigned long long. For example, "65536" with max 65535 fails. On failure *out is left
// untouched, so callers can preset a default.
template <typename T>
bool ParseUnsigned(std::string_view s, T max, T* out)
{
    if (s.empty() || s.size() > 20)
        return false;
    unsigned long long v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v > static_cast<unsigned long long>(max))
        return false;
    *out = static_cast<T>(v);
    return true;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Turns %XX escapes into bytes, with hex digits of either case. A malformed escape such as "%G1",
// or one cut short at the end, is copied literally. Example: "a%40b" gives "a@b".
std::string PercentDecode(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = HexValue(s[i + 1]);
            const int lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Always returns at least one piece. Empty input gives one empty view, and adjacent separators
// give empty pieces, so "a,,b" gives "a", "", "b". The views point into s, so s must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos)
            break;
        start = pos + 1;
    }
    return parts;
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

// Standard Base64 with '=' padding. Full three-byte groups become four characters. One leftover
// byte gives two characters plus "==", and two leftover bytes give three plus "=". Example: "Ma"
// gives "TWE=".
std::string Base64Encode(std::string_view data)
{
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i + 1 == data.size()) {
        const uint32_t v = uint8_t(data[i]) << 16;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        const uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Strict decoder. The length must be a multiple of 4, and '=' may appear only in the last two
// slots of the final group. The output is cleared first, so after a failure it may hold the bytes
// of the groups decoded before the bad one.
bool Base64Decode(std::string_view text, std::string* out)
{
    out->clear();
    if (text.size() % 4 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only at the end of the last group, and at most two.
                if (i + 4 != text.size() || k < 2)
                    return false;
                v[k] = 0;
                ++pad;
                continue;
            }
            // A real character after padding in the same group, as in "TQ=A", is rejected.
            if (pad)
                return false;
            const char* p = std::strchr(kB64, c);
            // strchr also matches the table's terminating NUL, so a NUL input byte would otherwise
            // decode as index 64.
            if (!p || c == '\0')
                return false;
            v[k] = int(p - kB64);
        }
        // Rebuilds the 24-bit group. Each padding character drops one trailing output byte: one
        // '=' leaves two bytes and "==" leaves one.
        const uint32_t w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out->push_back(char(w >> 16));
        if (pad < 2)
            out->push_back(char((w >> 8) & 0xFF));
        if (pad < 1)
            out->push_back(char(w & 0xFF));
    }
    return true;
}

// Rebuilds the URL without any user info. The port is always written, and an IPv6 host gets its
// brackets back.
std::string Url::Plain() const
{
    std::string out = scheme + "://";
    out += ipv6 ? "[" + host + "]" : host;
    out += ":" + std::to_string(port);
    out += path;
    return out;
}

bool ParseRtspUrl(std::string_view text, Url* url, std::string* error)
{
    *url = Url{};
    const size_t sep = text.find("://");
    if (sep == std::string_view::npos) {
        *error = "no scheme";
        return false;
    }
    std::string scheme(text.substr(0, sep));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (scheme != "rtsp") {
        *error = "not an rtsp URL";
        return false;
    }
    url->scheme = scheme;
    std::string_view rest = text.substr(sep + 3);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url->path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    for (char c : url->path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            *error = "control character or space in path";
            return false;
        }
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view info = authority.substr(0, at);
        const size_t colon = info.find(':');
        url->hasUserInfo = true;
        url->user = PercentDecode(info.substr(0, colon));
        if (colon != std::string_view::npos)
            url->password = PercentDecode(info.substr(colon + 1));
        authority = authority.substr(at + 1);
    }
    std::string_view portText;
    // For a bracketed host the brackets are removed and ipv6 is set, so Plain can add them back.
    // Only ":port" may follow the closing bracket.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            *error = "unclosed IPv6 literal";
            return false;
        }
        url->host = std::string(authority.substr(1, close - 1));
        url->ipv6 = true;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                *error = "junk after IPv6 literal";
                return false;
            }
            portText = after.substr(1);
        }
    } else {
        const size_t colon = authority.find(':');
        url->host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = authority.substr(colon + 1);
    }
    if (url->host.empty() || url->host.size() > 255) {
        *error = "bad host";
        return false;
    }
    // ':' and '%' are allowed so that an unbracketed IPv6 literal, or one with a '%' suffix,
    // passes this check.
    for (char c : url->host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%')) {
            *error = "bad character in host";
            return false;
        }
    // A missing or empty port ("host" or "host:") leaves url->port at its Url{} value. Port 0 and
    // values above 65535 fail.
    if (!portText.empty()) {
        uint16_t port = 0;
        if (!ParseUnsigned<uint16_t>(portText, 65535, &port) || port == 0) {
            *error = "bad port";
            return false;
        }
        url->port = port;
    }
    return true;
}

std::string RedactUrl(std::string_view text)
{
    const size_t sep = text.find("://");
    if (sep == std::string_view::npos)
        return std::string(text);
    const size_t start = sep + 3;
    const size_t slash = text.find('/', start);
    const std::string_view authority = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(text);
    const std::string_view info = authority.substr(0, at);
    const size_t colon = info.find(':');
    std::string out(text.substr(0, start));
    out += info.substr(0, colon);
    if (colon != std::string_view::npos)
        out += ":***";
    out += text.substr(start + at);
    return out;
}

// Returns the first header whose name matches case-insensitively, or null. The pointer aims into
// headers and stays valid only while that vector is unchanged. Headers below returns copies of
// every match, in order.
const std::string* Response::Header(std::string_view name) const
{
    for (const auto& [k, v] : headers)
        if (IEquals(k, name))
            return &v;
    return nullptr;
}

std::vector<std::string> Response::Headers(std::string_view name) const
{
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (IEquals(k, name))
            out.push_back(v);
    return out;
}

// Decodes at most one item from the front of the buffer. On NeedMore *consumed stays 0, so the
// caller must keep the bytes and call again with more appended. Only on Interleaved, Response or
// Garbage does *consumed say how many bytes to drop.
Parsed ParseNext(const uint8_t* data, size_t size, Message* message, size_t* consumed,
                 std::string* error)
{
    *consumed = 0;
    if (size == 0)
        return Parsed::NeedMore;
    // Interleaved frame layout: '$', a channel byte, then a big-endian 16-bit length. For example,
    // 24 00 01 F4 is channel 0 with 500 payload bytes, and 504 bytes are consumed. The payload is
    // not copied; payloadOffset and payloadLength locate it in data.
    if (data[0] == '$') {
        if (size < 4)
            return Parsed::NeedMore;
        const size_t length = (size_t(data[2]) << 8) | data[3];
        if (size < 4 + length)
            return Parsed::NeedMore;
        message->channel = data[1];
        message->payloadOffset = 4;
        message->payloadLength = length;
        *consumed = 4 + length;
        return Parsed::Interleaved;
    }
    static constexpr char kPrefix[] = "RTSP/";
    // Only as many bytes as are present are compared, so a buffer ending in "RTS" waits for more
    // data instead of being discarded as garbage.
    const size_t prefixCheck = std::min<size_t>(size, 5);
    if (std::memcmp(data, kPrefix, prefixCheck) != 0) {
        // Skip to the next byte that could start a frame or a reply.
        size_t skip = 1;
        while (skip < size && data[skip] != '$' && data[skip] != 'R')
            ++skip;
        *consumed = skip;
        return Parsed::Garbage;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t end = text.find("\r\n\r\n");
    // Without the blank line ending the headers, the parse waits for more data unless the buffer
    // already exceeds kMaxHeaderBlock. This bounds how much an endless header can buffer.
    if (end == std::string_view::npos) {
        if (size > kMaxHeaderBlock) {
            *error = "reply header too long";
            return Parsed::Error;
        }
        return Parsed::NeedMore;
    }
    if (end + 4 > kMaxHeaderBlock) {
        *error = "reply header too long";
        return Parsed::Error;
    }
    Response response;
    const std::string_view block = text.substr(0, end);
    std::vector<std::string_view> lines;
    size_t pos = 0;
    // The loop runs at least once, since pos 0 <= size, so lines[0] always exists for the status
    // check. The count check allows the status line plus kMaxHeaderLines header lines.
    while (pos <= block.size()) {
        const size_t eol = block.find("\r\n", pos);
        lines.push_back(block.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos));
        if (eol == std::string_view::npos)
            break;
        pos = eol + 2;
        if (lines.size() > kMaxHeaderLines + 1) {
            *error = "too many header lines";
            return Parsed::Error;
        }
    }
    // Status line: RTSP/1.0 SP 3DIGIT SP reason
    const std::string_view status = lines[0];
    // Example: in "RTSP/1.0 200 OK" the first 9 characters are the version and a space, the code
    // sits at offsets 9 to 11, and offset 12 must be a space if anything follows. The reason
    // starts at 13. "RTSP/1.0 200" with no reason is also accepted.
    if (status.size() < 12 || status.substr(0, 9) != "RTSP/1.0 " || (status.size() > 12 && status[12] != ' ')) {
        *error = "bad status line";
        return Parsed::Error;
    }
    if (!ParseUnsigned<int>(status.substr(9, 3), 999, &response.status) || response.status < 100) {
        *error = "bad status code";
        return Parsed::Error;
    }
    if (status.size() > 12)
        response.reason = std::string(status.substr(13));
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty())
            continue;
        // A line starting with a space or tab continues the previous header. It is trimmed and
        // appended after a single space.
        if (line.front() == ' ' || line.front() == '\t') {
            if (response.headers.empty()) {
                *error = "continuation without header";
                return Parsed::Error;
            }
            response.headers.back().second += " ";
            response.headers.back().second += Trim(line);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            *error = "header line without name";
            return Parsed::Error;
        }
        response.headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
    }
    size_t bodyLength = 0;
    // Content-Length is optional, and without it the body is empty. A value above kMaxBody is
    // refused before any wait for the body, so a huge claimed length cannot make the caller buffer
    // without limit.
    if (const std::string* cl = response.Header("Content-Length")) {
        if (!ParseUnsigned<size_t>(*cl, SIZE_MAX, &bodyLength)) {
            *error = "bad Content-Length";
            return Parsed::Error;
        }
        if (bodyLength > kMaxBody) {
            *error = "Content-Length too large";
            return Parsed::Error;
        }
    }
    if (size < end + 4 + bodyLength)
        return Parsed::NeedMore;
    response.body.assign(text.substr(end + 4, bodyLength));
    message->response = std::move(response);
    *consumed = end + 4 + bodyLength;
    return Parsed::Response;
}

// Looks up key=value in a ';'-separated fmtp string. The key match ignores case, the first match
// wins, and both sides are trimmed. For example, "packetization-mode=1; profile-level-id=42e01f"
// with key "profile-level-id" gives "42e01f".
std::optional<std::string> FmtpValue(std::string_view fmtp, std::string_view key)
{
    for (std::string_view part : Split(fmtp, ';')) {
        part = Trim(part);
        const size_t eq = part.find('=');
        if (eq != std::string_view::npos && IEquals(Trim(part.substr(0, eq)), key))
            return std::string(Trim(part.substr(eq + 1)));
    }
    return std::nullopt;
}

// Reads the description line by line, with LF or CRLF endings. Session-level attributes land on
// sdp, and attributes after an "m=" line apply to the most recent media. Blank lines are skipped
// and not counted toward the 2000-line limit. Lines with types other than v, m and a are ignored.
// The description must have "v=0" and at least one media line.
bool ParseSdp(std::string_view text, Sdp* sdp, std::string* error)
{
    *sdp = Sdp{};
    bool sawVersion = false;
    size_t lineCount = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (++lineCount > 2000) {
            *error = "description too long";
            return false;
        }
        if (line.size() < 2 || line[1] != '=') {
            *error = "bad description line";
            return false;
        }
        const char type = line[0];
        const std::string_view value = line.substr(2);
        if (type == 'v') {
            if (value != "0") {
                *error = "unknown description version";
                return false;
            }
            sawVersion = true;
            continue;
        }
        // Example: "video 0 RTP/AVP 96" gives type "video", proto "RTP/AVP" and formats {96}. The
        // port field in parts[1] is not used.
        if (type == 'm') {
            if (sdp->media.size() >= kMaxSdpMedia) {
                *error = "too many media";
                return false;
            }
            const auto parts = Split(value, ' ');
            if (parts.size() < 4) {
                *error = "bad media line";
                return false;
            }
            SdpMedia media;
            media.type = std::string(parts[0]);
            media.proto = std::string(parts[2]);
            // For RTP profiles every format must be a payload type from 0 to 127. Any other
            // profile may list non-numeric formats, which are skipped.
            for (size_t i = 3; i < parts.size(); ++i) {
                int fmt = 0;
                if (!ParseUnsigned<int>(parts[i], 127, &fmt)) {
                    if (media.proto.rfind("RTP/", 0) == 0) {
                        *error = "bad payload type";
                        return false;
                    }
                    continue;
                }
                media.formats.push_back(fmt);
            }
            // The first listed format becomes the payload type, and only rtpmap and fmtp lines for
            // that number are stored below.
            if (!media.formats.empty())
                media.payloadType = media.formats.front();
            sdp->media.push_back(std::move(media));
            continue;
        }
        if (type != 'a')
            continue;
        const size_t colon = value.find(':');
        const std::string_view name = value.substr(0, colon);
        const std::string_view arg = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
        SdpMedia* media = sdp->media.empty() ? nullptr : &sdp->media.back();
        // Inside a media section the control URL goes to that media, otherwise to the session.
        // x-media-header is always stored at session level, wherever it appears.
        if (name == "control") {
            (media ? media->control : sdp->control) = std::string(Trim(arg));
        } else if (name == "x-media-header") {
            sdp->mediaHeaderHex = std::string(Trim(arg));
        } else if (media && (name == "rtpmap" || name == "fmtp")) {
            const size_t space = arg.find(' ');
            int pt = -1;
            if (space == std::string_view::npos || !ParseUnsigned<int>(arg.substr(0, space), 127, &pt))
                continue;  // unreadable attribute: ignore like any unknown one
            if (pt != media->payloadType)
                continue;
            const std::string_view rest = Trim(arg.substr(space + 1));
            if (name == "fmtp") {
                media->fmtp = std::string(rest);
                continue;
            }
            // Example: "H264/90000" sets encoding "H264" and clock rate 90000, and
            // "MPEG4-GENERIC/48000/2" also sets 2 channels. The encoding is uppercased for later
            // matching. A clock rate or channel count that fails to parse leaves the earlier
            // value.
            const auto parts = Split(rest, '/');
            std::string enc(parts[0]);
            std::transform(enc.begin(), enc.end(), enc.begin(), [](unsigned char c) { return char(std::toupper(c)); });
            media->encoding = enc;
            if (parts.size() > 1)
                ParseUnsigned<uint32_t>(parts[1], 10000000u, &media->clockRate);
            if (parts.size() > 2)
                ParseUnsigned<uint32_t>(parts[2], 255u, &media->channels);
        } else if (media && name == "framerate") {
            // The whole trimmed value must parse as a number in the open range (0, 1000),
            // otherwise frameRate keeps its earlier value.
            const std::string s(Trim(arg));
            char* endp = nullptr;
            const double fr = std::strtod(s.c_str(), &endp);
            if (endp && *endp == '\0' && fr > 0 && fr < 1000)
                media->frameRate = fr;
        }
    }
    if (!sawVersion) {
        *error = "no description version";
        return false;
    }
    if (sdp->media.empty()) {
        *error = "no media in description";
        return false;
    }
    return true;
}

bool ParseH264Sps(const uint8_t* nal, size_t size, int* width, int* height)
{
    return ReadSpsNalPictureSize(nal, size, width, height);
}

std::string HexUpper(const uint8_t* data, size_t size)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

// Needs exactly two hex digits per header byte, of either case. On failure the header may already
// be partly overwritten.
bool ParseHexHeader(std::string_view text, MediaHeader* header)
{
    if (text.size() != header->size() * 2)
        return false;
    for (size_t i = 0; i < header->size(); ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        (*header)[i] = uint8_t(hi * 16 + lo);
    }
    return true;
}

// A valid x-media-header hex string from the description is used as is. Otherwise the header is
// built from the first video and first audio media only, and later media of the same type are
// ignored.
MediaHeader BuildMediaHeader(const Sdp& sdp)
{
    MediaHeader h{};
    // If the hex is malformed, the code falls through, and the memcpy at the end overwrites any
    // bytes ParseHexHeader had already written.
    if (!sdp.mediaHeaderHex.empty() && ParseHexHeader(sdp.mediaHeaderHex, &h))
        return h;
    mediahdr::MediaHeaderInfo info;
    info.kind = mediahdr::kMediaKindRtp;
    bool haveVideo = false, haveAudio = false;
    for (const SdpMedia& m : sdp.media) {
        if (m.type == "video" && !haveVideo) {
            haveVideo = true;
            uint16_t codec = mediahdr::kMediaVideoOther;
            if (m.encoding == "H264")
                codec = mediahdr::kMediaVideoH264;
            else if (m.encoding == "H265" || m.encoding == "HEVC")
                codec = mediahdr::kMediaVideoH265;
            else if (m.encoding == "MP4V-ES")
                codec = mediahdr::kMediaVideoMpeg4;
            else if (m.encoding == "JPEG" || m.payloadType == 26)
                codec = mediahdr::kMediaVideoJpeg;
            info.video = codec;
            info.videoPayloadType = uint8_t(m.payloadType & 0x7F);
            if (codec == mediahdr::kMediaVideoH264) {
                // Each comma-separated parameter set is decoded in turn. The first one that
                // decodes and yields a width and height that both fit in 16 bits sets the picture
                // size. Entries that fail are skipped.
                if (auto sets = FmtpValue(m.fmtp, "sprop-parameter-sets")) {
                    for (std::string_view part : Split(*sets, ',')) {
                        std::string nal;
                        int w = 0, hh = 0;
                        if (Base64Decode(Trim(part), &nal) &&
                            ParseH264Sps(reinterpret_cast<const uint8_t*>(nal.data()), nal.size(), &w, &hh) &&
                            w <= 0xFFFF && hh <= 0xFFFF) {
                            info.width = uint16_t(w);
                            info.height = uint16_t(hh);
                            break;
                        }
                    }
                }
            }
            // Stored in hundredths, rounded. For example, 29.97 gives 2997 and 25 gives 2500. An
            // unset rate of 0 gives 0.5, which truncates to 0.
            const double rate100 = m.frameRate * 100 + 0.5;
            info.frameRate100 = rate100 > 0 && rate100 < 65536 ? uint16_t(rate100) : 0;
            info.videoClock = m.clockRate ? m.clockRate : 90000;
        } else if (m.type == "audio" && !haveAudio) {
            haveAudio = true;
            uint16_t codec = mediahdr::kMediaAudioOther;
            // Without an rtpmap, the static payload types 0 and 8 still identify mu-law and A-law.
            // Those two types also default to an 8000 Hz clock, while other audio without a clock
            // rate gets 0. The channel count defaults to 1.
            if (m.encoding == "PCMU" || (m.encoding.empty() && m.payloadType == 0))
                codec = mediahdr::kMediaAudioMulaw;
            else if (m.encoding == "PCMA" || (m.encoding.empty() && m.payloadType == 8))
                codec = mediahdr::kMediaAudioAlaw;
            else if (m.encoding == "MPEG4-GENERIC" || m.encoding == "MP4A-LATM")
                codec = mediahdr::kMediaAudioAac;
            info.audio = codec;
            info.audioPayloadType = uint8_t(m.payloadType & 0x7F);
            const bool staticG711 = m.payloadType == 0 || m.payloadType == 8;
            info.audioRate = m.clockRate ? m.clockRate : (staticG711 ? 8000 : 0);
            info.audioChannels = uint8_t(m.channels ? m.channels : 1);
        }
    }
    uint8_t bytes[mediahdr::kMediaHeaderSize];
    mediahdr::WriteMediaHeader(info, bytes);
    std::memcpy(h.data(), bytes, h.size());
    return h;
}

// Only the first comma-separated alternative is read, since Split always yields at least one
// piece. The profile must begin with RTP/AVP, and exactly "RTP/AVP/TCP" (any case) means
// interleaved. Unknown parameters are ignored, and a malformed known one fails the whole parse.
bool ParseTransport(std::string_view value, TransportReply* reply)
{
    *reply = TransportReply{};
    // Several alternatives may be listed; a reply carries the chosen one first.
    const std::string_view first = Split(value, ',')[0];
    const auto parts = Split(first, ';');
    const std::string_view profile = Trim(parts[0]);
    if (!IStartsWith(profile, "RTP/AVP"))
        return false;
    reply->interleaved = IEquals(profile, "RTP/AVP/TCP");
    // Reads "a-b" or a single "a", which implies b = a + 1. For example, "5000" gives 5000 and
    // 5001. A single 65535 fails because its partner would be 65536.
    auto pair = [](std::string_view v, int* a, int* b) {
        const size_t dash = v.find('-');
        if (!ParseUnsigned<int>(v.substr(0, dash), 65535, a))
            return false;
        if (dash == std::string_view::npos) {
            *b = *a + 1;
            return *b <= 65535;
        }
        return ParseUnsigned<int>(v.substr(dash + 1), 65535, b);
    };
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view p = Trim(parts[i]);
        const size_t eq = p.find('=');
        const std::string_view key = p.substr(0, eq);
        const std::string_view val = eq == std::string_view::npos ? std::string_view() : Trim(p.substr(eq + 1));
        if (IEquals(key, "multicast")) {
            reply->multicast = true;
        } else if (IEquals(key, "interleaved")) {
            // Interleaved channel numbers must fit in the one-byte channel field of a '$' frame.
            if (!pair(val, &reply->channel0, &reply->channel1) || reply->channel0 > 255 || reply->channel1 > 255)
                return false;
        } else if (IEquals(key, "server_port")) {
            if (!pair(val, &reply->serverPort0, &reply->serverPort1))
                return false;
        } else if (IEquals(key, "port")) {
            if (!pair(val, &reply->port0, &reply->port1))
                return false;
        } else if (IEquals(key, "destination")) {
            reply->destination = std::string(val);
        } else if (IEquals(key, "ssrc")) {
            if (val.empty() || val.size() > 8)
                return false;
            uint32_t s = 0;
            for (char c : val) {
                const int d = HexValue(c);
                if (d < 0)
                    return false;
                s = (s << 4) | uint32_t(d);
            }
            reply->ssrc = s;
        }
    }
    return true;
}

// Example: "ABC123;timeout=30" gives id "ABC123" and 30 seconds. The timeout defaults to 60 and
// only changes for a value from 1 to 86400. The id must be 1 to 256 characters with no spaces or
// control characters.
bool ParseSession(std::string_view value, std::string* id, int* timeoutSeconds)
{
    const auto parts = Split(value, ';');
    const std::string_view sid = Trim(parts[0]);
    if (sid.empty() || sid.size() > 256)
        return false;
    for (char c : sid)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    *id = std::string(sid);
    *timeoutSeconds = 60;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view p = Trim(parts[i]);
        if (IStartsWith(p, "timeout=")) {
            int t = 0;
            if (ParseUnsigned<int>(p.substr(8), 86400, &t) && t > 0)
                *timeoutSeconds = t;
        }
    }
    return true;
}

// Checks the RTP version is 2, then that the fixed header, the CSRC list (4 bytes per entry
// counted in the low nibble), the optional extension (4-byte header plus its length in 32-bit
// words) and the optional padding all fit inside size. The padding count is taken from the last
// byte.
bool ValidRtp(const uint8_t* p, size_t size)
{
    if (size < 12 || (p[0] >> 6) != 2)
        return false;
    size_t header = 12 + size_t(p[0] & 0x0F) * 4;
    if (header > size)
        return false;
    if (p[0] & 0x10) {
        if (header + 4 > size)
            return false;
        header += 4 + ((size_t(p[header + 2]) << 8) | p[header + 3]) * 4;
        if (header > size)
            return false;
    }
    if (p[0] & 0x20) {
        const size_t pad = p[size - 1];
        if (pad == 0 || header + pad > size)
            return false;
    }
    return true;
}

namespace {

// Splits the parameters of one challenge: key=value or key="quoted", comma separated.
std::vector<std::pair<std::string, std::string>> AuthParams(std::string_view s)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    // At most 32 parameters are collected. Leading spaces, tabs and commas are skipped before each
    // key, and a key without '=' is kept with an empty value.
    while (i < s.size() && out.size() < 32) {
        while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == '\t'))
            ++i;
        const size_t keyStart = i;
        while (i < s.size() && s[i] != '=' && s[i] != ',')
            ++i;
        std::string key(Trim(s.substr(keyStart, i - keyStart)));
        std::string val;
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && s[i] == ' ')
                ++i;
            // A quoted value may contain commas. A backslash takes the next character literally,
            // and a missing closing quote takes the rest of the string.
            if (i < s.size() && s[i] == '"') {
                ++i;
                while (i < s.size() && s[i] != '"') {
                    if (s[i] == '\\' && i + 1 < s.size())
                        ++i;
                    val += s[i++];
                }
                if (i < s.size())
                    ++i;
            } else {
                const size_t vs = i;
                while (i < s.size() && s[i] != ',')
                    ++i;
                val = std::string(Trim(s.substr(vs, i - vs)));
            }
        }
        if (!key.empty())
            out.emplace_back(std::move(key), std::move(val));
    }
    return out;
}

} // namespace

// Returns the first Digest challenge whose algorithm is absent, MD5 or MD5-sess, whose qop is
// absent or lists "auth", and which has a nonce. A Basic challenge is used only when no Digest one
// qualifies, and its realm comes from the last Basic value that carried one. Returns false when
// neither is found.
bool ParseChallenges(const std::vector<std::string>& values, Challenge* challenge)
{
    Challenge basic;
    bool haveBasic = false;
    for (const std::string& raw : values) {
        const std::string_view v = Trim(raw);
        if (IStartsWith(v, "Digest ") || IEquals(v, "Digest")) {
            Challenge c;
            c.scheme = Challenge::Scheme::Digest;
            for (auto& [k, val] : AuthParams(v.substr(std::min<size_t>(7, v.size())))) {
                if (IEquals(k, "realm"))
                    c.realm = val;
                else if (IEquals(k, "nonce"))
                    c.nonce = val;
                else if (IEquals(k, "opaque"))
                    c.opaque = val;
                else if (IEquals(k, "algorithm"))
                    c.algorithm = val;
                else if (IEquals(k, "qop"))
                    c.qop = val;
                else if (IEquals(k, "stale"))
                    c.stale = IEquals(val, "true");
            }
            // Any other algorithm, or a qop list without "auth" such as "auth-int", makes this
            // challenge unusable, and the loop moves on to the next value.
            const bool md5 = c.algorithm.empty() || IEquals(c.algorithm, "MD5") || IEquals(c.algorithm, "MD5-sess");
            bool qopOk = c.qop.empty();
            for (std::string_view q : Split(c.qop, ','))
                if (IEquals(Trim(q), "auth"))
                    qopOk = true;
            if (md5 && qopOk && !c.nonce.empty()) {
                // Only plain "auth" protection is spoken.
                if (!c.qop.empty())
                    c.qop = "auth";
                *challenge = c;
                return true;
            }
        } else if (IStartsWith(v, "Basic")) {
            basic.scheme = Challenge::Scheme::Basic;
            for (auto& [k, val] : AuthParams(v.substr(5)))
                if (IEquals(k, "realm"))
                    basic.realm = val;
            haveBasic = true;
        }
    }
    if (haveBasic) {
        *challenge = basic;
        return true;
    }
    return false;
}

// MD5 through OpenSSL's EVP interface, returned as 32 lowercase hex digits.
std::string Md5Hex(std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex = HexUpper(digest, length);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return hex;
}

// Example: user "u" and password "p" give "Basic dTpw", the Base64 of "u:p".
std::string BasicAuthorization(std::string_view user, std::string_view password)
{
    std::string pair(user);
    pair += ':';
    pair += password;
    return "Basic " + Base64Encode(pair);
}

namespace {

// Wraps the text in double quotes and backslash-escapes quotes and backslashes. CR and LF are
// dropped, so the value cannot break the header line.
std::string Quoted(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\r' || c == '\n')
            continue;
        out += c;
    }
    return out + "\"";
}

} // namespace

// HA1 is MD5 of "user:realm:password", and for MD5-sess it is hashed again with the nonce and
// cnonce. HA2 is MD5 of "method:uri". With a qop the response hashes HA1, the nonce, nc, cnonce,
// "auth" and HA2. Without one it hashes only HA1, the nonce and HA2. nc and cnonce are sent only
// when qop is present.
std::string DigestAuthorization(std::string_view user, std::string_view password,
                                const Challenge& c, std::string_view method,
                                std::string_view uri, std::string_view cnonce, uint32_t nc)
{
    std::string a1 = std::string(user) + ":" + c.realm + ":" + std::string(password);
    std::string ha1 = Md5Hex(a1);
    if (IEquals(c.algorithm, "MD5-sess"))
        ha1 = Md5Hex(ha1 + ":" + c.nonce + ":" + std::string(cnonce));
    const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
    char ncText[9];
    // nc is written as eight lowercase hex digits, so 1 becomes "00000001".
    std::snprintf(ncText, sizeof ncText, "%08x", nc);
    std::string response;
    if (c.qop.empty())
        response = Md5Hex(ha1 + ":" + c.nonce + ":" + ha2);
    else
        response = Md5Hex(ha1 + ":" + c.nonce + ":" + ncText + ":" + std::string(cnonce) + ":auth:" + ha2);
    std::string out = "Digest username=" + Quoted(user) + ", realm=" + Quoted(c.realm) +
                      ", nonce=" + Quoted(c.nonce) + ", uri=" + Quoted(uri) + ", response=" + Quoted(response);
    if (!c.algorithm.empty())
        out += ", algorithm=" + c.algorithm;
    if (!c.opaque.empty())
        out += ", opaque=" + Quoted(c.opaque);
    if (!c.qop.empty())
        out += ", qop=auth, nc=" + std::string(ncText) + ", cnonce=" + Quoted(cnonce);
    return out;
}

std::string ResolveControl(const std::string& base, const std::string& control)
{
    if (control.empty() || control == "*")
        return base;
    if (IStartsWith(control, "rtsp://"))
        return control;
    if (!base.empty() && base.back() == '/')
        return base + control;
    return base + "/" + control;
}

// Requires the RTP extension bit and reads the extension placed after the CSRC list. It returns
// true only when the extension profile equals 0xABAC, the extension has at least three words, and
// the first byte of the third word has its top bit set. Null or short packets give false.
bool IsEndMark(const uint8_t* p, size_t size)
{
    if (!p || size < 12 || !(p[0] & 0x10))
        return false;
    const size_t ext = 12 + size_t(p[0] & 0x0F) * 4;
    if (ext + 13 > size)
        return false;
    const unsigned profile = (unsigned(p[ext]) << 8) | p[ext + 1];
    const unsigned words = (unsigned(p[ext + 2]) << 8) | p[ext + 3];
    return profile == 0xABAC && words >= 3 && (p[ext + 12] & 0x80) != 0;
}

// Walks a compound RTCP packet. Each part's length field counts 32-bit words minus one, so a field
// of 1 means 8 bytes. It returns true at the first part of type 203 (BYE), and false on a wrong
// version, a part running past size, or the end of the data.
bool RtcpHasBye(const uint8_t* data, size_t size)
{
    size_t pos = 0;
    while (data && pos + 4 <= size) {
        if ((data[pos] >> 6) != 2)
            return false;
        const size_t length = (((size_t(data[pos + 2]) << 8) | data[pos + 3]) + 1) * 4;
        if (pos + length > size)
            return false;
        if (data[pos + 1] == 203)
            return true;
        pos += length;
    }
    return false;
}

namespace {

// A null text means an open end: empty unit and value, success. Otherwise the text must be at most
// 128 characters with no spaces, control characters, ',' or ';'. It is either a bare value or
// "unit=value", where the unit is letters, digits, '-' or '_' and the value has no further '='.
bool RangeValue(const char* text, std::string* unit, std::string* value)
{
    unit->clear();
    value->clear();
    if (!text)
        return true;
    const std::string t = text;
    if (t.size() > 128)
        return false;
    for (char c : t) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == ',' || c == ';')
            return false;
    }
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
        *value = t;
        return true;
    }
    *unit = t.substr(0, eq);
    *value = t.substr(eq + 1);
    if (unit->empty() || value->find('=') != std::string::npos)
        return false;
    return std::all_of(unit->begin(), unit->end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

} // namespace

// At least one end must be given, and two explicit units must agree. With no unit, npt is used.
// For example, start "npt=10" and no end give "Range: npt=10-\r\n", and start "5" and end "20"
// give "Range: npt=5-20\r\n".
bool RangeHeader(const char* start, const char* end, std::string* header)
{
    std::string startUnit, startValue, endUnit, endValue;
    if (!RangeValue(start, &startUnit, &startValue) || !RangeValue(end, &endUnit, &endValue))
        return false;
    if (startValue.empty() && endValue.empty())
        return false;
    if (!startUnit.empty() && !endUnit.empty() && startUnit != endUnit)
        return false;
    const std::string unit = !startUnit.empty() ? startUnit : !endUnit.empty() ? endUnit : "npt";
    *header = "Range: " + unit + "=" + startValue + "-" + endValue + "\r\n";
    return true;
}

// Speeds must lie in (0, 1000]. For example, 0.25 becomes 250 thousandths and prints as "0.25",
// 1.5 prints as "1.5", and 2.0 prints as "2". Trailing zeros of the fraction are dropped, and a
// speed that rounds to 0 thousandths is rejected.
bool ScaleText(float speed, std::string* text)
{
    if (!std::isfinite(speed) || speed <= 0.0f || speed > 1000.0f)
        return false;
    // Thousandths, so 0.25 stays exact and no locale decides the decimal point.
    const long milli = std::lround(double(speed) * 1000.0);
    if (milli <= 0)
        return false;
    std::string out = std::to_string(milli / 1000);
    long fraction = milli % 1000;
    if (fraction) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03ld", fraction);
        std::string f = digits;
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        out += "." + f;
    }
    *text = out;
    return true;
}

} // namespace cordline
