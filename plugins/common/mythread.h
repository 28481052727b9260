// The worker thread class of the KELSDK and MURSDK plug-ins: a QThread that
// runs one caller-given procedure once (the record-query worker, the
// download watchdog). Both plug-ins link it from the static library
// plugin_common.
#pragma once

#include <QThread>

class CMyThread : public QThread {
public:
    using ThreadProc = int (*)(void* argument);

    explicit CMyThread(QObject* parent = nullptr);
    // Asks a thread that still runs to end (exit code 0) and waits for it.
    ~CMyThread() override;

    // Stores the procedure and its argument for the next start; a running
    // thread keeps the ones it started with.
    void SetThreadProc(ThreadProc proc, void* argument);

    static void MSleep(unsigned long milliseconds);

protected:
    void run() override;

private:
    ThreadProc m_proc = nullptr;
    void* m_argument = nullptr;
};
