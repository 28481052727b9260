// The record-search worker of the KELSDK and MURSDK plug-ins: one search at a
// time, run on a thread of its own, whose answer is handed to the caller
// from that thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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
    // How long closing waits for a running search and its answer. Beyond it
    // Close gives up: the search runs on to its own end and its answer is
    // dropped.
    static constexpr int kCloseWaitMs = 1000;
    // Most items one search asks the device for: a search allocates room for
    // its whole result up front, so the host's result room is cut to this.
    static constexpr int kMaxItems = 10000;

    explicit CQueryWorker(int endWaitMs = kEndWaitMs);
    // Waits for a running search and its answer (see Wait).
    ~CQueryWorker();
    CQueryWorker(const CQueryWorker&) = delete;
    CQueryWorker& operator=(const CQueryWorker&) = delete;

    // Starts `search`. False, with nothing run and nothing answered: while
    // another search runs; when called from an answer on the worker thread
    // (it cannot wait for itself to end); when the previous answer has not
    // returned within the wait limit. The thread lets go of the search and
    // its answer (and what they hold) before it counts as ended; what it does
    // after that uses only its own share of the worker's state, so the worker
    // may go on that very thread, from what the search held.
    bool Start(Search search);
    // Waits for a running search and its answer to end, bounded only by the
    // search's own time limit; returns at once on the worker's own thread.
    // An owner whose search holds it ends after the search and never waits.
    void Wait();
    // Refuses every search from now on and waits up to `waitMs` for a
    // running one and its answer. True when none runs any more; false when
    // the limit passed: the search's answer is then dropped (an answer
    // already running is left to return).
    bool Close(int waitMs);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ended; // threadRunning went false
        bool busy = false;          // a search was accepted and has not ended yet
        bool closed = false;        // no search is accepted any more
        bool dropAnswer = false;    // the running search's answer never runs
        bool threadRunning = false; // a search thread has not let go of its search yet
        Search search;              // the accepted search, taken by the thread at its start
    };
    static void Run(std::shared_ptr<State> state);

    // Joins the thread of a search that has ended, or lets it go on the
    // thread itself (the owner ending there).
    void Release();

    const int m_endWaitMs;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::mutex m_threadLock; // over m_thread, apart from the state a search thread takes
    std::thread m_thread;    // the last search's thread, until joined or let go
};
