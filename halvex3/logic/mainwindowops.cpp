/*
 * Keeps the registered operations instance and gives the default page operations, which change
 * nothing.
 */
#include "logic/mainwindowops.h"

#include <atomic>

namespace {
// Atomic, so a load on the dispatcher thread and a store elsewhere do not race.
std::atomic<CMainWindowOps*> g_ops{nullptr};
}

CMainWindowOps* CMainWindowOps::Instance()
{
    return g_ops.load();
}

void CMainWindowOps::SetInstance(CMainWindowOps* ops)
{
    g_ops.store(ops);
}

int CMainWindowOps::AddDevice(DEVICE_INFO)
{
    return -1;
}

int CMainWindowOps::ModifyDevice(DEVICE_INFO)
{
    return -1;
}

void CMainWindowOps::DelDevice(DEVICE_INFO) {}

void CMainWindowOps::SendBackUpProgress(int) {}

void CMainWindowOps::Restart() {}
