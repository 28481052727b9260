// The heart link: carries the commands of devices that logged in over a
// connection they opened. Until the listen engine hands such connections
// over, no heart-link session exists, so every request gets the answer of
// an index without a session.
#pragma once

#include <cstdint>

struct ShortCommand;

// Largest reply the heart link takes into a buffer it allocates.
inline constexpr uint32_t kHeartLinkReplyMax = 0x300000;
inline constexpr int kHeartLinkSessions = 2048;

class CHalvexEngine {
public:
    int Init() { return 0; }
    int Fini() { return 0; }
    // Sends the record's command over the session's connection and reads
    // the answer into the record. Error 17 for an index outside 0-2047,
    // 12 for an index without a session.
    int SendCommandUseHeartLink(int sessionIndex, ShortCommand* command);
    // Stops and destroys the heart-link session of a push-mode user. 0 when
    // stopped; -1 with error 17 or 12 as above.
    int Close(int sessionIndex);
};

CHalvexEngine* GetHalvexEngine();

// Copies a reply body of `length` bytes into the record's receive buffer,
// allocating one of the reply's size when the record has none. A length
// above kHeartLinkReplyMax gives error 41 before anything is allocated; a
// given buffer that is too small gives error 43. 0 or -1.
int CopyHeartLinkReply(ShortCommand* command, const uint8_t* body, uint32_t length);
