// Priority message queues, a queue of pointer-sized items and a condition
// variable.
#pragma once

#include <cstdint>
#include <deque>

#include "lux_lock.h"
#include "lux_types.h"

#define LUX_MSGQ_MAX_QUEUES 100
#define LUX_MSGQ_MAX_DATA 8096

struct LUX_MSGQ_MSG {
    uint32_t type;
    uint32_t priority; // higher first; first in, first out among equals
    uint32_t length;   // on receive: the buffer size in, the message length out
    uint8_t data[LUX_MSGQ_MAX_DATA];
};

struct LuxMsgQueue;
using LUX_MSGQ_T = LuxMsgQueue*;

// -1 when all queues are in use.
int LUX_MsgQ_Create(LUX_MSGQ_T* queue);
// Frees the stored messages and releases the queue; a receiver still
// waiting on it returns -1.
int LUX_MsgQ_Destroy(LUX_MSGQ_T queue);
// -1 for a queue not in use or a length above LUX_MSGQ_MAX_DATA.
int LUX_MsgQ_Send(LUX_MSGQ_T queue, const LUX_MSGQ_MSG* msg);
// Takes the first message; waits at most timeoutMs (negative: no limit).
// -1 on time-out, for a queue not in use, and for a message longer than the
// buffer (that message is dropped).
int LUX_MsgQ_Recv(LUX_MSGQ_T queue, LUX_MSGQ_MSG* msg, int32_t timeoutMs);

// Items handed between threads, first in first out.
class CLuxQueue {
public:
    CLuxQueue() = default;
    ~CLuxQueue() { Clear(); }
    CLuxQueue(const CLuxQueue&) = delete;
    CLuxQueue& operator=(const CLuxQueue&) = delete;

    int Push(void* item);
    // 0 with the first item, -1 when the time (negative: no limit) runs out.
    int Pop(void** item, int32_t timeoutMs);
    void Clear();

private:
    CLuxMutexEx m_mutex;
    CLuxSemaphoreEx m_sem;
    std::deque<void*> m_items;
};

struct LuxCond;
using LUX_COND_T = LuxCond*;

int LUX_CondCreate(LUX_COND_T* cond);
int LUX_CondDestroy(LUX_COND_T* cond);
// The mutex must be held once by the caller; it is released while waiting
// and held again on return, also on failure.
int LUX_CondWait(LUX_COND_T cond, LUX_MUTEX_T* mutex);
int LUX_CondTimedWait(LUX_COND_T cond, LUX_MUTEX_T* mutex, uint32_t milliseconds);
// Wake one / every thread waiting now; nothing when none waits.
int LUX_CondSignal(LUX_COND_T cond);
int LUX_CondBroadcast(LUX_COND_T cond);
