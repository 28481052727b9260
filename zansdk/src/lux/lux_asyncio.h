// Asynchronous (completion-based) socket and file I/O of the portable
// runtime, over epoll and worker threads.
//
// A queue owns worker threads that run completion callbacks. A descriptor is
// bound to one queue; operations started on it complete later on one of the
// queue's workers. Rules every caller can rely on:
//  - A start operation returns 0 when the operation completed at once or is
//    pending, and then exactly one completion follows. It returns -1 (bad
//    argument, descriptor not bound, or an immediate failure with errno set)
//    and then no completion follows.
//  - A peer that closes completes a pending receive with 0 bytes and error 0.
//  - Closing a bound socket with LUX_CloseSocket, or destroying its queue,
//    completes every pending operation on it with ECANCELED. (A descriptor
//    closed with the plain system call keeps its pending operations until
//    the queue is destroyed.)
//  - Operations of one direction on one descriptor complete in the order
//    they were started; callbacks of different operations may run at the
//    same time on different workers.
//  - File descriptors that cannot be polled (regular files) are served by
//    the workers one operation at a time per descriptor, at the current file
//    position.
// Descriptors are plain non-negative numbers; -1 is invalid.
#pragma once

#include "lux_addr.h"
#include "lux_types.h"

// Completion: error (0, or the errno value), bytes transferred, user value.
// For posted completions the first argument is the posted value.
using LUX_ASYNCIO_CALLBACK = void (*)(uint32_t error, uint32_t bytes, uintptr_t user);

struct LUX_ASYNCIO_QUEUE_T;
using LUX_ASYNCIO_QUEUE = LUX_ASYNCIO_QUEUE_T*;

// Room an accept output buffer needs: the local address at offset 0 and the
// remote address at offset 32, each a LUX_ADDR_T.
#define LUX_ASYNCIO_ACCEPT_ADDR_SPACE 32
#define LUX_ASYNCIO_ACCEPT_BUFSIZE (2 * LUX_ASYNCIO_ACCEPT_ADDR_SPACE)

// ---- queue-registered variant: a callback per operation --------------------

LUX_ASYNCIO_QUEUE LUX_AsyncIO_CreateQueue();                 // 2 x processors + 2 workers
LUX_ASYNCIO_QUEUE LUX_AsyncIO_CreateQueueEx(int workers);    // null for workers < 1
// Cancels what is pending (ECANCELED completions, delivered before the
// workers stop), stops the workers (each waited for up to 3000 ms; one that
// does not stop is left to end on its own) and closes the queue. -1 for null
// or an unknown queue.
int LUX_AsyncIO_DestroyQueue(LUX_ASYNCIO_QUEUE q);
// Switches the descriptor to non-blocking mode and binds it to the queue.
int LUX_AsyncIO_BindIOHandleToQueue(int handle, LUX_ASYNCIO_QUEUE q);
// No effect: the binding ends when the descriptor is closed.
int LUX_AsyncIO_UnBindIOHandle(int handle, LUX_ASYNCIO_QUEUE q);
int LUX_AsyncIO_PostQueuedCompleteStatus(LUX_ASYNCIO_QUEUE q, int handle, uint32_t posted, uint32_t bytes,
                                         uintptr_t user, LUX_ASYNCIO_CALLBACK cb);
// Accepts one connection on `listenSock` into `acceptSock` (a socket the
// caller created: its descriptor number becomes the new connection). When
// `outBuf` is not null it receives LUX_ASYNCIO_ACCEPT_BUFSIZE bytes: the
// local and the remote address.
int LUX_AsyncIO_Accept(int listenSock, void* outBuf, int acceptSock, uintptr_t user, LUX_ASYNCIO_CALLBACK cb);
// A send completes when every byte is sent (or on failure).
int LUX_AsyncIO_Send(int s, const void* buf, int len, uintptr_t user, LUX_ASYNCIO_CALLBACK cb);
int LUX_AsyncIO_Recv(int s, void* buf, int size, uintptr_t user, LUX_ASYNCIO_CALLBACK cb);
int LUX_AsyncIO_SendTo(int s, const void* buf, int len, uintptr_t user, const LUX_ADDR_T* to,
                       LUX_ASYNCIO_CALLBACK cb);
// `from` (may be null) receives the sender's address before the completion.
int LUX_AsyncIO_RecvFrom(int s, void* buf, int size, uintptr_t user, LUX_ADDR_T* from, LUX_ASYNCIO_CALLBACK cb);
int LUX_AsyncIO_WriteFile(int h, const void* buf, int len, uintptr_t user, LUX_ASYNCIO_CALLBACK cb);
int LUX_AsyncIO_ReadFile(int h, void* buf, int size, uintptr_t user, LUX_ASYNCIO_CALLBACK cb);

// ---- handle-registered variant: a callback per descriptor --------------------
// The callback of a descriptor runs with the variant's process-wide lock
// held (the calling worker may re-enter the variant); completions of a
// descriptor no longer registered are dropped without a call.

LUX_ASYNCIO_QUEUE LUX_AsyncIOEx_CreateQueue();              // 30 workers
LUX_ASYNCIO_QUEUE LUX_AsyncIOEx_CreateQueueEx(int workers); // <= 0: 2 x processors + 2; null above 130
int LUX_AsyncIOEx_DestroyQueue(LUX_ASYNCIO_QUEUE q);
// -1 when the descriptor is registered already.
int LUX_AsyncIOEx_BindIOHandleToQueue(int handle, LUX_ASYNCIO_QUEUE q);
// Forgets the registration and unbinds the descriptor from its queue.
int LUX_AsyncIOEx_UnBindIOHandle(int handle);
int LUX_AsyncIOEx_SetCallBack(int handle, LUX_ASYNCIO_CALLBACK cb);
int LUX_AsyncIOEx_PostQueuedCompleteStatus(LUX_ASYNCIO_QUEUE q, int handle, uint32_t posted, uint32_t bytes,
                                           uintptr_t user);
int LUX_AsyncIOEx_Send(int s, const void* buf, int len, uintptr_t user);
int LUX_AsyncIOEx_Recv(int s, void* buf, int size, uintptr_t user);
int LUX_AsyncIOEx_SendTo(int s, const void* buf, int len, uintptr_t user, const LUX_ADDR_T* to);
int LUX_AsyncIOEx_RecvFrom(int s, void* buf, int size, uintptr_t user, LUX_ADDR_T* from);
int LUX_AsyncIOEx_WriteFile(int h, const void* buf, int len, uintptr_t user);
int LUX_AsyncIOEx_ReadFile(int h, void* buf, int size, uintptr_t user);

// Owns one queue of the handle-registered variant.
class CLuxAsyncIOQueue {
public:
    CLuxAsyncIOQueue() = default;
    ~CLuxAsyncIOQueue() { Close(); }
    CLuxAsyncIOQueue(const CLuxAsyncIOQueue&) = delete;
    CLuxAsyncIOQueue& operator=(const CLuxAsyncIOQueue&) = delete;

    int Create(int workers = 0)
    {
        if (q_ != nullptr) return LUX_FAIL;
        q_ = LUX_AsyncIOEx_CreateQueueEx(workers);
        return q_ ? LUX_OK : LUX_FAIL;
    }
    int Close()
    {
        if (q_ == nullptr) return LUX_FAIL;
        const int rc = LUX_AsyncIOEx_DestroyQueue(q_);
        q_ = nullptr;
        return rc;
    }
    LUX_ASYNCIO_QUEUE Get() const { return q_; }

private:
    LUX_ASYNCIO_QUEUE q_ = nullptr;
};

// One registered descriptor of the handle-registered variant (not owned:
// the caller closes it).
class CLuxAsyncIOHandle {
public:
    explicit CLuxAsyncIOHandle(int handle) : h_(handle) {}
    ~CLuxAsyncIOHandle() { UnBind(); }
    CLuxAsyncIOHandle(const CLuxAsyncIOHandle&) = delete;
    CLuxAsyncIOHandle& operator=(const CLuxAsyncIOHandle&) = delete;

    int Bind(const CLuxAsyncIOQueue& q)
    {
        const int rc = LUX_AsyncIOEx_BindIOHandleToQueue(h_, q.Get());
        bound_ = rc == LUX_OK;
        return rc;
    }
    int UnBind()
    {
        if (!bound_) return LUX_FAIL;
        bound_ = false;
        return LUX_AsyncIOEx_UnBindIOHandle(h_);
    }
    int SetCallBack(LUX_ASYNCIO_CALLBACK cb) { return LUX_AsyncIOEx_SetCallBack(h_, cb); }
    int Send(const void* buf, int len, uintptr_t user) { return LUX_AsyncIOEx_Send(h_, buf, len, user); }
    int Recv(void* buf, int size, uintptr_t user) { return LUX_AsyncIOEx_Recv(h_, buf, size, user); }
    int SendTo(const void* buf, int len, uintptr_t user, const LUX_ADDR_T* to)
    {
        return LUX_AsyncIOEx_SendTo(h_, buf, len, user, to);
    }
    int RecvFrom(void* buf, int size, uintptr_t user, LUX_ADDR_T* from)
    {
        return LUX_AsyncIOEx_RecvFrom(h_, buf, size, user, from);
    }
    int Write(const void* buf, int len, uintptr_t user) { return LUX_AsyncIOEx_WriteFile(h_, buf, len, user); }
    int Read(void* buf, int size, uintptr_t user) { return LUX_AsyncIOEx_ReadFile(h_, buf, size, user); }

private:
    int h_;
    bool bound_ = false;
};

// Called by LUX_CloseSocket before the descriptor is closed: pending
// operations on it complete with ECANCELED and the binding ends.
void LuxAsyncIO_OnClose(int fd);
