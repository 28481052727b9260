// Cordline: the RTSP client library that ZANSDK and the stream client load
// at run time and bind by name. C linkage, plain names; the library exports
// these 24 entries and nothing else.
//
// A session plays one RTSP URL: DESCRIBE, SETUP of every RTP/AVP media,
// PLAY, keep-alive within the session time-out, TEARDOWN. Events and RTP
// packets reach the caller through two callbacks that run on the session's
// own thread. Corvak_StartEx stops short of PLAY, so the caller plays with a
// range and a speed of its own, pauses, seeks and changes the speed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Transport numbers of Corvak_Start.
enum {
    CORVAK_TRANSPORT_TCP = 0,         // RTP interleaved on the RTSP connection, one packet per data call
    CORVAK_TRANSPORT_TCP_FRAMED = 1,  // the same, handed over as a byte stream of marked frames (below)
    CORVAK_TRANSPORT_UDP = 2,         // RTP over UDP, one datagram per data call
    CORVAK_TRANSPORT_MULTICAST = 3,   // RTP over UDP multicast; falls back to unicast UDP when refused
    CORVAK_TRANSPORT_HTTP = 4,        // tunnelled over HTTP: not available, Corvak_Start fails (error 1)
};

// Transport 1 frame: 03 00, u16 little-endian length counting from byte 0,
// then the RTP packet whose SSRC field carries the marker 55 66 77 88 in
// place of the sender's value (the sender's SSRC comes with event 11).
#define CORVAK_FRAME_MARKER 0x55667788u

// Message callback events.
enum {
    CORVAK_EVENT_DESCRIBE = 1,     // data: CorvakSdpInfo*, value1: media count
    CORVAK_EVENT_SSRC = 11,        // data: SSRC as hexadecimal text ("%08X"), value1: media index
    CORVAK_EVENT_SETUP = 21,       // value1: media index, value2: RTP channel or local RTP port
    CORVAK_EVENT_PLAY = 31,        // PLAY answered; packets follow
    CORVAK_EVENT_KEEPALIVE = 41,   // keep-alive answered
    CORVAK_EVENT_HEARTBEAT_TIMEOUT = 62, // the server went silent or closed the connection
    CORVAK_EVENT_ERROR = 91,       // Corvak_Start failed; value1: the library error code
    CORVAK_EVENT_END = 100,        // the server ended the stream (RTCP BYE, or a close after the end mark)
};

// Library error codes, per calling thread (Corvak_GetLastErrorByTls).
enum {
    CORVAK_OK = 0,
    CORVAK_ERR_PARAMETER = 1,
    CORVAK_ERR_RESOURCE = 2,
    CORVAK_ERR_CONNECT = 3,        // the server could not be reached
    CORVAK_ERR_NOT_INITIALISED = 4,
    CORVAK_ERR_NOT_SUPPORTED = 5,  // an entry this library has no use for
    CORVAK_ERR_STATE = 6,          // no running session to control, or a request is still pending
    // 100000 + an RTSP phase code: 401 no authorization, 404 URL not found,
    // 406 stopped by the user, 407 no local port, 410..416 DESCRIBE,
    // 420..426 SETUP, 430..436 PLAY, 440..446 TEARDOWN, 450..456 PAUSE, where the unit is
    // 0 protocol error, 1 send time-out, 2 send error, 3 reply time-out,
    // 4 malformed reply, 5 connection closed, 6 error status.
    CORVAK_ERR_RTSP_BASE = 100000,
};

// The record of CORVAK_EVENT_DESCRIBE; valid during the callback only.
typedef struct CorvakSdpInfo {
    int32_t size;             // sizeof(CorvakSdpInfo)
    int32_t mediaCount;       // media sections set up
    char mediaHeader[84];     // +8: 40-byte media header as 80 upper-case hex digits, NUL-terminated
    const char* sdp;          // the session description as received, NUL-terminated
    int32_t sdpLength;
    int32_t reserved;
} CorvakSdpInfo;

// The 40-byte media header is the one every stream of the suite opens with
// (outside/include/media_header.h): taken as it stands when the SDP carries
// one in "a=x-media-header:<80 hex digits>", else made from the SDP with
// stream kind 4 (RTP packets), the first video and audio sections' codecs
// and payload types, the picture size from the H.264 sequence parameter set,
// the frame rate and the clock rates.
#define CORVAK_MEDIA_HEADER_SIZE 40

typedef void (*CorvakWriteLogFun)(int level, const char* text);  // 1 error, 2 debug, 3 info
typedef int (*CorvakMessageCallBack)(int session, unsigned int event, void* data,
                                     int value1, int value2, int value3);
// value1: media index, value2: 0 (RTP). Transport 1 hands over frames instead of packets.
typedef int (*CorvakDataCallBack)(int session, int value1, int value2, void* data, int length);

#define CORVAK_API __attribute__((visibility("default")))

CORVAK_API void Corvak_SetWriteLogFun(CorvakWriteLogFun fun);
CORVAK_API int Corvak_InitLib(void);
CORVAK_API int Corvak_FiniLib(void);
// address: IPv4 dotted text (family 2) or 16 raw IPv6 bytes (family 23);
// null or all-zero clears the binding of that family. -1 on a bad address.
CORVAK_API int Corvak_SetLocalIP(const void* address, int family);
// A session number 0..511, or -1.
CORVAK_API int Corvak_CreateSessionEx(CorvakMessageCallBack message, CorvakDataCallBack data,
                                      void* reserved);
// Runs the exchange up to PLAY on the session's thread and waits for it:
// 0 when playing, -1 with the thread's last error otherwise. credentials is
// base64 of "user:password" (null or empty: none, or the URL's user part).
CORVAK_API int Corvak_Start(int session, const char* url, const char* userAgent, int transport,
                            const char* credentials);
// TEARDOWN and stop; no callback runs once it returns. 0, or -1 when the
// TEARDOWN was not answered with success (delivery is stopped anyway).
CORVAK_API int Corvak_Stop(int session);
CORVAK_API int Corvak_DestroySession(int session);
CORVAK_API int Corvak_GetLastErrorByTls(void);

// The same as Corvak_CreateSessionEx without the reserved value.
CORVAK_API int Corvak_CreateSession(CorvakMessageCallBack message, CorvakDataCallBack data);
// Runs the exchange up to SETUP and waits for it; the describe event has
// been delivered when it returns 0. Nothing is played until Corvak_PlayEx.
CORVAK_API int Corvak_StartEx(int session, const char* url, const char* userAgent, int transport,
                              const char* credentials);
// PLAY with "Range: npt=<start>-<end>" (a text that names its own unit, such
// as "clock=20240101T000000Z", goes as given) and "Scale: <speed>" when the
// speed is above 0. A null start plays from the beginning the first time and
// from where the stream paused afterwards; flags are reserved.
CORVAK_API int Corvak_PlayEx(int session, const char* rangeStart, const char* rangeEnd, float speed, int flags);
CORVAK_API int Corvak_PauseEx(int session);                  // PAUSE
CORVAK_API int Corvak_ResumeEx(int session);                 // PLAY from where it paused, at the last speed
CORVAK_API int Corvak_RandomPlayEx(int session, const char* rangeStart, const char* rangeEnd);  // PLAY, new range
CORVAK_API int Corvak_ChangeRateEx(int session, float speed);  // PLAY with the new Scale, no range
// Forms without the suffix: the same requests.
CORVAK_API int Corvak_Pause(int session);
CORVAK_API int Corvak_Resume(int session);
CORVAK_API int Corvak_RandomPlay(int session, const char* rangeStart, const char* rangeEnd);
CORVAK_API int Corvak_ChangeRate(int session, float speed);
// Replaces the data callback of a session (null: data is dropped); packets
// already being delivered finish on the old one.
CORVAK_API int Corvak_ResetDataCallBack(int session, CorvakDataCallBack data);
CORVAK_API int Corvak_ResetDataCallBackEx(int session, CorvakDataCallBack data, void* reserved);
// Local port ranges of sessions started afterwards (min..max inclusive; 0, 0
// lifts the limit). UDP takes an even RTP port and the next one for RTCP.
CORVAK_API int Corvak_SetTCPPortRange(int minPort, int maxPort);
CORVAK_API int Corvak_SetUDPPortRange(int minPort, int maxPort);
// Not supported by this library: -1 with error 5.
CORVAK_API int Corvak_SetUDPRetrans(int session, int enable);
CORVAK_API int Corvak_PrivateTrans(int session, const void* data, int length);
// The calling thread's last error, as Corvak_GetLastErrorByTls; the session
// argument is accepted for callers that name one.
CORVAK_API int Corvak_GetLastError(int session);

#ifdef __cplusplus
}
#endif
