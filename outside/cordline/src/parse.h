// Parsers and builders of what the RTSP client reads from and writes to a
// server. Everything here takes untrusted bytes and refuses malformed input
// with a reason instead of crashing or reading past the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cordline {

inline constexpr size_t kMaxHeaderBlock = 16384;  // status line and headers of one reply
inline constexpr size_t kMaxHeaderLines = 100;
inline constexpr size_t kMaxBody = 65536;         // a description larger than this is refused

std::string Base64Encode(std::string_view data);
// Standard alphabet with '=' padding; whitespace is not allowed.
bool Base64Decode(std::string_view text, std::string* out);

struct Url {
    std::string scheme;      // lower case, "rtsp"
    std::string host;        // without brackets
    bool ipv6 = false;
    uint16_t port = 554;
    std::string path = "/";  // path and query, from the first '/'
    bool hasUserInfo = false;
    std::string user;        // percent-decoded
    std::string password;
    // The URL as sent to the server: scheme, host, port and path only.
    std::string Plain() const;
};
bool ParseRtspUrl(std::string_view text, Url* url, std::string* error);
// The URL with any password replaced by "***", for log lines.
std::string RedactUrl(std::string_view text);

struct Response {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // First header of that name (case-insensitive), or null.
    const std::string* Header(std::string_view name) const;
    std::vector<std::string> Headers(std::string_view name) const;
};

enum class Parsed {
    NeedMore,     // a message has begun but is not complete yet
    Response,     // *response filled
    Interleaved,  // an interleaved frame: channel, payload offset and length
    Garbage,      // bytes that start neither a reply nor a frame: skip `consumed`
    Error,        // a reply that cannot be read (reason in error)
};

struct Message {
    Response response;
    uint8_t channel = 0;
    size_t payloadOffset = 0;
    size_t payloadLength = 0;
};

// Looks at the front of `data`. On Response/Interleaved/Garbage sets
// *consumed to the bytes the item takes.
Parsed ParseNext(const uint8_t* data, size_t size, Message* message, size_t* consumed,
                 std::string* error);

struct SdpMedia {
    std::string type;           // "video", "audio", ...
    std::string proto;          // "RTP/AVP"
    std::vector<int> formats;
    std::string control;
    int payloadType = -1;       // first format
    std::string encoding;       // from a=rtpmap, upper case
    uint32_t clockRate = 0;
    uint32_t channels = 0;
    std::string fmtp;           // parameters of the first format
    double frameRate = 0;
};

struct Sdp {
    std::string control;        // session-level a=control
    std::string mediaHeaderHex; // a=x-media-header, when present
    std::vector<SdpMedia> media;
};
inline constexpr size_t kMaxSdpMedia = 16;
bool ParseSdp(std::string_view text, Sdp* sdp, std::string* error);

// Value of one parameter of an fmtp text ("a=b;c=d"), or nullopt.
std::optional<std::string> FmtpValue(std::string_view fmtp, std::string_view key);

// Width and height of an H.264 sequence parameter set (NAL header included),
// cropping applied.
bool ParseH264Sps(const uint8_t* nal, size_t size, int* width, int* height);

using MediaHeader = std::array<uint8_t, 40>;
MediaHeader BuildMediaHeader(const Sdp& sdp);
std::string HexUpper(const uint8_t* data, size_t size);
// Exactly 80 hexadecimal digits of either case.
bool ParseHexHeader(std::string_view text, MediaHeader* header);

struct TransportReply {
    bool interleaved = false;
    int channel0 = -1, channel1 = -1;
    int serverPort0 = -1, serverPort1 = -1;
    bool multicast = false;
    std::string destination;
    int port0 = -1, port1 = -1;
    std::optional<uint32_t> ssrc;
};
bool ParseTransport(std::string_view value, TransportReply* reply);

// "id;timeout=N": the id and the time-out in seconds (60 when absent).
bool ParseSession(std::string_view value, std::string* id, int* timeoutSeconds);

// Minimal checks of RFC 3550 section 5.1: version 2, room for the CSRC list,
// the extension and the padding.
bool ValidRtp(const uint8_t* packet, size_t size);

struct Challenge {
    enum class Scheme { None, Basic, Digest } scheme = Scheme::None;
    std::string realm, nonce, opaque, algorithm, qop;
    bool stale = false;
};
// Picks the strongest challenge among the WWW-Authenticate values (Digest
// with MD5 or MD5-sess before Basic). False when none is usable.
bool ParseChallenges(const std::vector<std::string>& values, Challenge* challenge);

std::string Md5Hex(std::string_view data);
std::string BasicAuthorization(std::string_view user, std::string_view password);
// Authorization header value for one request (RFC 2617). `nc` counts the
// uses of the nonce when the server asked for qop=auth.
std::string DigestAuthorization(std::string_view user, std::string_view password,
                                const Challenge& challenge, std::string_view method,
                                std::string_view uri, std::string_view cnonce, uint32_t nc);

// Resolves a media control attribute against the base URL.
std::string ResolveControl(const std::string& base, const std::string& control);

// The last packet of a recording: header extension 0xABAC of at least three
// words with bit 0x80 in byte 12 of the extension. Reads only inside the packet.
bool IsEndMark(const uint8_t* packet, size_t size);
// True when an RTCP compound packet holds a BYE (type 203); stops at the
// first malformed length.
bool RtcpHasBye(const uint8_t* data, size_t size);

// "Range: <unit>=<start>-<end>\r\n" for a PLAY. A value naming its unit
// ("clock=...") keeps it, otherwise npt; both values may not name different
// units. False for texts with spaces, control characters or commas, for
// over-long texts, or when both values are missing.
bool RangeHeader(const char* start, const char* end, std::string* header);
// A speed as a short decimal text independent of the locale ("0.25", "2"); false when not finite or <= 0.
bool ScaleText(float speed, std::string* text);

} // namespace cordline
