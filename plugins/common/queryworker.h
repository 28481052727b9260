// The record-search worker of the KELSDK and MURSDK plug-ins: one search at a
// time, run on the worker's own thread, whose answer is handed to the caller
// from that thread.
#pragma once

#include <functional>
#include <mutex>

#include "mythread.h"

class CQueryWorker {
public:
    // What the worker calls once the search has ended (the caller's answer).
    using Answer = std::function<void()>;
    // The search itself: runs on the worker thread and returns its answer.
    using Search = std::function<Answer()>;

    // How long a new search waits for the thread of the previous one, which
    // counts as ended before its answer runs and so may still be returning
    // from it.
    static constexpr int kEndWaitMs = 1000;
    // Most items one search asks the device for: a search allocates room for
    // its whole result up front, so the host's result room is cut to this.
    static constexpr int kMaxItems = 10000;

    explicit CQueryWorker(int endWaitMs = kEndWaitMs);
    // Waits for a running search and its answer.
    ~CQueryWorker();
    CQueryWorker(const CQueryWorker&) = delete;
    CQueryWorker& operator=(const CQueryWorker&) = delete;

    // Starts `search`. False, with nothing run and nothing answered: while
    // another search runs; when called from an answer on the worker thread
    // (it cannot wait for itself to end); when the previous answer has not
    // returned within the wait limit.
    bool Start(Search search);
    // Waits without limit for a running search and its answer to end (before
    // what they use goes away).
    void Wait();

private:
    static int Run(void* self);

    const int m_endWaitMs;
    std::mutex m_mutex;
    bool m_busy = false; // a search was accepted and has not ended yet
    Search m_search;     // the accepted search, taken by the worker at its start
    CMyThread m_thread;
};
