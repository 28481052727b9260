#include "logic/mainwindowops.h"

#include <atomic>

namespace {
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
