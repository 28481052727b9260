/*
 * Runs one stored procedure with its argument on a QThread per start; destruction asks a running
 * thread to end and waits for it.
 */
#include "mythread.h"

CMyThread::CMyThread(QObject* parent) : QThread(parent) {}

CMyThread::~CMyThread()
{
    if (isRunning()) {
        exit(0);
        wait();
    }
}

void CMyThread::SetThreadProc(ThreadProc proc, void* argument)
{
    if (isRunning())
        return;
    m_proc = proc;
    m_argument = argument;
}

void CMyThread::MSleep(unsigned long milliseconds)
{
    QThread::msleep(milliseconds);
}

void CMyThread::run()
{
    // With no procedure set, the thread ends at once.
    if (m_proc)
        m_proc(m_argument);
}
