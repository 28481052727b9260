// The bookkeeping the picture and audio transfer sessions share: their link
// (its id changed only under the link lock), the file they read or write,
// the send thread that runs the acknowledged chunk sender, its stop and
// permit semaphores, and the user's link count.
//
// Stop order (StopTransfer, or the three steps apart when a session has
// threads of its own to end between them): the socket shut down first, so
// a sender blocked on a device that stopped reading ends at once; the stop
// semaphore posted and the sender joined; the file closed, the link
// removed and the count given back.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "lux.h"
#include "statuslink/ChunkSender.h"

class CChunkTransferSession {
public:
    virtual ~CChunkTransferSession();
    CChunkTransferSession(const CChunkTransferSession&) = delete;
    CChunkTransferSession& operator=(const CChunkTransferSession&) = delete;

protected:
    CChunkTransferSession() = default;

    // The two semaphores; -1 with 41.
    int InitTransfer(int index);
    int FiniTransfer();

    // Opens `path` for reading; its length in m_total and m_remaining. -1
    // with 35 (open file) for a file that cannot be opened or is 4 GiB or
    // longer.
    int OpenSource(const char* path);
    void CloseFile();
    bool ReadFile(uint8_t* out, uint32_t n);

    // Takes the opened link: the receive time-out of request links, the
    // count of time-outs that ends it, and the same bound on every chunk
    // sent. Its receive thread is not resumed here.
    void AdoptLink(int id);
    void CloseLink();
    // A receive time-out: true while fewer than the tolerated count came in a row.
    bool TimeoutTolerated() { return m_timeouts.fetch_add(1) + 1 < m_limit; }

    // Starts the send thread over m_total bytes and counts the link under
    // `moduleId`; on failure the link and the file are closed (-1 with 41).
    int StartSender(int moduleId, const char* what);
    // Counts the link in the user's links of `moduleId` until the transfer ends.
    void CountLink(int moduleId);

    void ShutLink();
    void JoinSender();
    void EndTransfer();
    void StopTransfer()
    {
        ShutLink();
        JoinSender();
        EndTransfer();
    }

    // The next `n` bytes of the source; false when it fails.
    virtual bool ReadChunk(uint8_t* out, uint32_t n) { return ReadFile(out, n); }
    // The sender ended for its own reasons (the source or a send failed):
    // the transfer is failed, its link already off.
    virtual void SenderFailed() = 0;

    int m_index = -1;
    int m_userId = -1;
    std::atomic<int> m_linkId{-1};
    std::mutex m_linkLock;
    LUX_FILE_T m_file = LUX_INVALID_FILE;
    LUX_SEM_T m_stopSem{};
    LUX_SEM_T m_permitSem{};
    std::atomic<uint32_t> m_timeouts{0};
    uint32_t m_limit = 6;
    uint32_t m_total = 0;
    std::atomic<uint32_t> m_remaining{0};

private:
    static uint32_t SendEntry(void* self);
    void RunSender();

    bool m_semCreated = false;
    LUX_THREAD_T m_sendThread = nullptr;
    // A chunk that cannot be sent within the link's receive time-out fails.
    uint32_t m_sendTimeoutMs = 0;
    int m_countedModule = -1;
};
