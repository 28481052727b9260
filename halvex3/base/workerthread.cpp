/*
 * Runs one stored procedure with its user pointer once per start, on the new thread.
 */
#include "base/workerthread.h"

CMyThread::CMyThread(QObject* parent)
    : QThread(parent)
{
}

CMyThread::~CMyThread()
{
    if (isRunning()) {
        exit(0);
        wait();
    }
    m_proc = nullptr;
    m_user = nullptr;
}

void CMyThread::SetThreadProc(ThreadProc proc, void* user)
{
    if (isRunning())
        return;
    m_proc = proc;
    m_user = user;
}

void CMyThread::MSleep(unsigned long ms)
{
    QThread::msleep(ms);
}

void CMyThread::run()
{
    // Started without a procedure, the thread ends at once; the procedure's result is dropped.
    if (ThreadProc proc = m_proc.load())
        proc(m_user.load());
}
