/*
 * Sends a source as acknowledged chunks until the stop semaphore is taken or a read or send fails,
 * and returns which of these ended the loop.
 */
#include "statuslink/ChunkSender.h"

#include <vector>

#include "statuslink/StatusLink.h"

ChunkSendEnd RunChunkSender(const ChunkSenderParts& p)
{
    // Room for one full chunk behind its length word.
    std::vector<uint8_t> buffer(kChunkData + 4);
    uint32_t remaining = p.total;
    bool more = true;
    while (LUX_SemTimedWait(p.stop, 0) != 0) {
        if (!more) {
            // Everything has been sent, so the loop only waits for the stop.
            LUX_SemWait(p.stop);
            return ChunkSendEnd::Stopped;
        }
        // An empty source still sends one chunk: the length word alone.
        const uint32_t chunk = remaining < kChunkData ? remaining : kChunkData;
        // For example, 2500 bytes go out as 1024, 1024 and 452, behind length words 1028, 1028 and
        // 456.
        WriteBe32(buffer.data(), chunk + 4);
        if (chunk != 0 && !p.read(buffer.data() + 4, chunk))
            return ChunkSendEnd::ReadFailed;
        bool permitted = false;
        while (!permitted) {
            // Waiting in short steps lets a stop end the wait for a permit.
            if (LUX_SemTimedWait(p.permit, kChunkPermitStepMs) == 0)
                permitted = true;
            else if (LUX_SemTimedWait(p.stop, 0) == 0)
                return ChunkSendEnd::Stopped;
        }
        if (LUX_SemTimedWait(p.stop, 0) == 0)
            return ChunkSendEnd::Stopped;
        if (!p.send(buffer.data(), chunk + 4))
            return ChunkSendEnd::SendFailed;
        remaining -= chunk;
        p.sent(remaining);
        if (remaining == 0)
            more = false;
    }
    return ChunkSendEnd::Stopped;
}
