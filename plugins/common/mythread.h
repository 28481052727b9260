// A thread object that runs one caller-given procedure once. The device
// plug-ins use it for their record-query worker (and the download watchdog).
#pragma once

#include <QThread>

class CMyThread : public QThread {
public:
    using ThreadProc = int (*)(void* argument);

    explicit CMyThread(QObject* parent = nullptr);
    // Asks a thread that still runs to end (exit code 0) and waits for it.
    ~CMyThread() override;

    // Stores the procedure and its argument for the next start; a running
    // thread is not affected.
    void SetThreadProc(ThreadProc proc, void* argument);

    static void MSleep(unsigned long milliseconds);

protected:
    void run() override;

private:
    ThreadProc m_proc = nullptr;
    void* m_argument = nullptr;
};
