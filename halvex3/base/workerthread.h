// The program's generic worker thread: runs one plain procedure with one user
// pointer, once per start. The loop, its period and its stop flag belong to
// the owner, which stops the procedure and waits before destroying it.
#pragma once

#include <QThread>

#include <atomic>

class CMyThread : public QThread {
    Q_OBJECT
public:
    using ThreadProc = int (*)(void* user);

    explicit CMyThread(QObject* parent = nullptr);
    // Waits for a procedure that still runs rather than destroying a running
    // thread, which would abort the process.
    ~CMyThread() override;

    // Call before start(); ignored while the thread runs.
    void SetThreadProc(ThreadProc proc, void* user);
    static void MSleep(unsigned long ms);

protected:
    void run() override;

private:
    // Written before start and read by the new thread; atomic so that the
    // hand-over does not rest on QThread's internal locking alone.
    std::atomic<ThreadProc> m_proc{nullptr};
    std::atomic<void*> m_user{nullptr};
};
