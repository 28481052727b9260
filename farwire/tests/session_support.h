// Helpers of the session tests that play the worker's steps themselves.
#pragma once

#include "session.h"

#include <vector>

namespace farwire::test {

// Counts the connection-closed events the session reports into `closed`.
inline void CountCloses(ClientSession& session, int& closed)
{
    session.SetCallback([](int, int kind, int, int*, FarwireDeviceInfo*, void* context) {
        if (kind == FARWIRE_EVENT_CLOSED)
            ++*static_cast<int*>(context);
    }, &closed, 1);
}

// Puts at least `count` prepared blocks into the pool, so that taking one
// allocates nothing; answers the pool's size then (0 when a block could not
// be prepared).
inline size_t FillPool(size_t count)
{
    std::vector<YQDataPacket*> blocks;
    bool prepared = true;
    for (size_t i = 0; i < count; ++i) {
        blocks.push_back(PacketPool::Instance().Take());
        prepared = prepared && blocks.back()->Prepare();
    }
    for (YQDataPacket* block : blocks)
        block->Release();
    return prepared ? PacketPool::Instance().Size() : 0;
}

} // namespace farwire::test
