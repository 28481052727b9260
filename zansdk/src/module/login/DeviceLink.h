// A link of its own to a logged-in user's device for one command, as the
// session modules with a long-lived link open it (long configuration,
// passive decode, upgrades, disk format, serial channel): the link is
// opened and handed to its owner, then, unless it runs over a connection
// the device opened, the command goes out on it and its answer is awaited.
// When the device no longer knows the user (status 30) the user logs in
// again and a new link is opened, kMaxCommandReLogons times at most.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "link/CommandInterface.h"

struct DeviceLinkOpen {
    int userId = -1;
    uint32_t command = 0;
    RecvDataCallBack callback = nullptr;
    void* owner = nullptr;   // the callback's user value
    const void* body = nullptr;
    uint32_t bodyLength = 0;
    uint32_t clientVersion = 0;
    uint32_t connectTimeout = 0;   // 0: the global connect time
    int socket = -1;               // with `attach`: a connection the device opened,
    bool attach = false;           // taken over as it is; no command is sent
    // Given to every new link before anything is sent or received on it and
    // before the owner adopts it (ms; 0: the link's built-in five seconds),
    // so a session that opens its link again gets the same time-out each time.
    uint32_t recvTimeoutMs = 0;
    // The owner takes each new link's id before the command goes out, and
    // closes it (forgetting the id) when the command fails.
    std::function<void(int id)> adopt;
    std::function<void()> drop;
    // The answer's body (null: a buffer of the link's, released here).
    void* reply = nullptr;
    uint32_t replySize = 0;
    // A link that cannot be opened fails with 7 (connect) rather than the
    // link's own error.
    bool openFailsAsConnect = false;
    // A device that still does not know the user after the re-logons (or a
    // re-logon that failed) leaves the command's error; else the re-logon's.
    bool keepCommandError = true;
    // Set: no further attempt starts.
    const std::atomic<int>* stop = nullptr;
    // The last answer's status and extra word.
    uint32_t replyStatus = 0;
    uint32_t replyExtra = 0;
};

// 0 with the link adopted; -1 with the link dropped and the last error set
// as described (a stop leaves it alone).
int OpenDeviceLink(DeviceLinkOpen& open);
