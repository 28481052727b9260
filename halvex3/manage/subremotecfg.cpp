/*
 * Answers the remote-configuration component's read and write callbacks for the device it was last
 * refreshed with. The constructor registers the host in g_host and hands the component its
 * language file, its parent and the two free callback functions, with the host as user value;
 * those functions forward to GetConfig and SetConfig. Type 0 reads are answered at once from the
 * device record. Other types are posted through CConfigureHandle, and the GUI thread then spins
 * WaitForResult until either OnCommandResult marks the pending sequence answered or the bound runs
 * out. OnCommandResult is reached through DeliverResult on the dispatcher thread, and m_lock
 * guards the pending sequence, answered flag, result and abandoned set that both threads share.
 */
#include "manage/subremotecfg.h"

#include "data/datamanage.h"
#include "logic/configurehandle.h"
#include "base/language.h"

#include <configure.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Held for the whole OnCommandResult call in DeliverResult and by the destructor, so a host cannot
// be destroyed while a reply is being handed to it.
std::mutex g_hostLock;
// Only the most recently built host receives replies; an older host that is still alive no longer
// gets any.
CSubRemoteCfg* g_host = nullptr;  // the host replies are handed to
// Read once at the start of each wait, so a change made by SetWaitBoundMs applies only to waits
// that begin afterwards.
std::atomic<int> g_waitBoundMs{CSubRemoteCfg::kDefaultWaitMs};

// Shared by all hosts; each constructor takes its own copy, so SetConfigureCalls does not alter
// hosts that already exist.
CONFIGURE_CALLS& Calls()
{
    static CONFIGURE_CALLS calls;
    return calls;
}

// Returns the set with each empty member replaced by a call into the library's own Configure_
// entry, so a test may replace a single call and keep the rest.
CONFIGURE_CALLS WithDefaults(CONFIGURE_CALLS calls)
{
    if (!calls.language)
        calls.language = [](QString path) { return Configure_Language(std::move(path)); };
    if (!calls.init)
        calls.init = [](QWidget* parent) { return Configure_Init(parent); };
    if (!calls.setCallbackFunc)
        calls.setCallbackFunc = [](void* get, void* set, unsigned long user) {
            return Configure_SetCallbackFunc(get, set, user);
        };
    if (!calls.refresh)
        calls.refresh = [] { return Configure_Refresh(); };
    if (!calls.moveWindow)
        calls.moveWindow = [](QRect* rect, bool show) { return Configure_MoveWindow(rect, show); };
    return calls;
}

// The device record's counts and capability bytes as the component reads
// them for type 0; the two capability bytes are handed over swapped.
void FillLoginInfo(const DEVICE_INFO& dev, uint8_t out[24])
{
    // Writes v as four bytes, lowest first, at the offset: a TotalChannel of 16 gives 0x10, 0, 0,
    // 0 in bytes 0 to 3.
    const auto put = [out](int offset, int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            out[offset + i] = uint8_t(u >> (8 * i));
    };
    // Cleared first so that bytes 22 and 23, which nothing below sets, go out as zero.
    std::memset(out, 0, 24);
    put(0, dev.TotalChannel);
    put(4, dev.AlarmChannel);
    put(8, dev.AlarmOutChannel);
    put(12, dev.DigitChannel);
    put(16, 0);
    out[20] = dev.byCapability[1];
    out[21] = dev.byCapability[0];
}

} // namespace

void CSubRemoteCfg::SetConfigureCalls(CONFIGURE_CALLS calls)
{
    Calls() = std::move(calls);
}

void CSubRemoteCfg::SetWaitBoundMs(int ms)
{
    // A zero or negative bound falls back to kDefaultWaitMs instead of ending every wait at once.
    g_waitBoundMs = ms > 0 ? ms : kDefaultWaitMs;
}

int CSubRemoteCfg::RecordSize(int type)
{
    switch (type) {
    case 1: return 1152;
    case 2: return 1092;
    case 7: return 11268;
    case 21: return 512;
    case 22: return 108;
    case 23: return 8 + 32 * 72;
    case 24: return 8 + 32 * 280;
    case 25: return 42888;
    case 26: return 283408;
    case 28: return 224;
    default: return 0;
    }
}

bool CSubRemoteCfg::DeliverResult(int seqNo, int result)
{
    std::lock_guard lock(g_hostLock);
    // A reply that arrives with no host is reported as undelivered, and nothing here frees its
    // copy.
    return g_host && g_host->OnCommandResult(seqNo, result);
}

CSubRemoteCfg::CSubRemoteCfg(QWidget* parent) : QWidget(parent), m_calls(WithDefaults(Calls()))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CSubRemoteCfg"));
    resize(400, 300);
    setWindowTitle(QStringLiteral("CSubRemoteCfg"));
    setMinimumHeight(300);
    setMinimumWidth(300);
    {
        std::lock_guard lock(g_hostLock);
        // Registered before the component is started, so DeliverResult can reach this host as soon
        // as a callback posts a request.
        g_host = this;
    }
    m_calls.language(CInitLanguage::GetInstance()->GetLanguageFile());
    m_calls.init(this);
    // The host's address travels as the user value and comes back as the user argument of both
    // callback functions, which cast it back to this host.
    m_calls.setCallbackFunc(reinterpret_cast<void*>(&ConfigureGetConfigProc),
                            reinterpret_cast<void*>(&ConfigureSetConfigProc),
                            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    m_devId = 0;
    m_lastResult = 0;
}

CSubRemoteCfg::~CSubRemoteCfg()
{
    std::lock_guard lock(g_hostLock);
    // Clears the slot only if no newer host has replaced this one.
    if (g_host == this)
        g_host = nullptr;
    // Copies of reads still with the module stay in the registry until the
    // main window releases it.
}

void CSubRemoteCfg::Refresh(int devId)
{
    // Stored before the refresh, so any callback that the refresh brings about asks about the new
    // device.
    m_devId = devId;
    m_calls.refresh();
}

bool CSubRemoteCfg::MoveWindow(bool show)
{
    // The page is shown first, so that the geometry handed over is the geometry of the visible
    // page.
    this->show();
    QRect rect = geometry();
    return m_calls.moveWindow(&rect, show);
}

int CSubRemoteCfg::GetConfig(int type, int channel, void* buffer, int extra)
{
    // Type 0 is answered from the local device record without any request, so it never waits.
    if (type == 0) {
        const auto dev = CDataManage::GetInstance()->GetDeviceInfo(m_devId);
        if (!dev || !buffer)
            return -1;
        uint8_t info[24];
        FillLoginInfo(*dev, info);
        std::memcpy(buffer, info, sizeof info);
        return 0;
    }
    const int size = RecordSize(type);
    // m_waiting refuses a callback that arrives while another one waits in the nested event loop,
    // because there is only one pending-sequence slot.
    if (!buffer || size <= 0 || m_waiting)
        return -1;
    int seq = -1;
    {
        // Held across the post, so that the reply cannot come before the
        // host knows what it waits for.
        std::lock_guard lock(m_lock);
        seq = CConfigureHandle::GetInstance()->GetDevConfig(m_devId, channel, type, buffer, size, extra);
        if (seq < 0)
            return -1;
        // A zero m_pendingSeq means nothing is pending, and OnCommandResult never matches sequence
        // 0.
        m_pendingSeq = seq;
        m_answered = false;
    }
    bool answered = false;
    const int result = WaitForResult(seq, &answered);
    // A reply that came in time ends the copy's life here, whatever its
    // result: a refused read gives nothing to the component but must not
    // leave its copy behind. A copy whose wait ran out is freed by its late
    // reply instead.
    if (answered)
        CConfigureHandle::GetInstance()->TakeDevConfig(seq, result == 0 ? buffer : nullptr,
                                                       result == 0 ? size : 0);  // GUI thread, in the callback
    return result;
}

int CSubRemoteCfg::SetConfig(int type, int channel, void* buffer, int extra)
{
    const int size = RecordSize(type);
    if (!buffer || size <= 0 || m_waiting)
        return -1;
    int seq = -1;
    {
        std::lock_guard lock(m_lock);
        // The bytes are copied here; the component's buffer is not used later.
        seq = CConfigureHandle::GetInstance()->SetDevConfig(m_devId, channel, type, buffer, size, extra);
        if (seq < 0)
            return -1;
        m_pendingSeq = seq;
        m_answered = false;
    }
    return WaitForResult(seq, nullptr);
}

int CSubRemoteCfg::WaitForResult(int seqNo, bool* answered)
{
    if (answered)
        *answered = false;
    m_waiting = true;
    // sig_exit is emitted on the dispatcher thread, so the queued connection delivers the quit to
    // this loop's thread; the timer quits the loop when the bound is reached.
    QEventLoop loop;
    connect(this, &CSubRemoteCfg::sig_exit, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    const int boundMs = g_waitBoundMs.load();
    QElapsedTimer elapsed;
    elapsed.start();
    // Each pass checks the flags under m_lock before sleeping, so a reply set before exec runs is
    // still seen; the loop also repeats whenever exec ends for some other reason.
    for (;;) {
        {
            std::lock_guard lock(m_lock);
            if (m_answered) {
                if (answered)
                    *answered = true;
                m_pendingSeq = 0;
                m_waiting = false;
                return m_lastResult;
            }
            if (elapsed.elapsed() >= boundMs) {
                // The reply may still come: it then only frees the copy.
                m_abandoned.insert(seqNo);
                m_pendingSeq = 0;
                m_waiting = false;
                return -1;
            }
        }
        // Armed with the time that is left, never less than 1 ms: with a 10000 ms bound and 9990
        // ms gone, the timer fires after 10 ms.
        bound.start(int(std::max<qint64>(1, boundMs - elapsed.elapsed())));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

bool CSubRemoteCfg::OnCommandResult(int seqNo, int result)
{
    std::lock_guard lock(m_lock);
    // Sequence 0 never matches, and a second reply for a sequence that is already answered is
    // ignored.
    if (seqNo != 0 && seqNo == m_pendingSeq && !m_answered) {
        m_lastResult = result;
        m_answered = true;
        emit sig_exit();
        return true;
    }
    // A late reply for an abandoned sequence frees its copy once; an unknown sequence changes
    // nothing, and both cases report false.
    if (m_abandoned.erase(seqNo) > 0)
        CConfigureHandle::GetInstance()->TakeDevConfig(seqNo, nullptr, 0);
    return false;
}

int ConfigureGetConfigProc(int type, int channel, int, void* buffer, void* user, int extra)
{
    auto* host = static_cast<CSubRemoteCfg*>(user);
    // Without a user value the callback answers 0 and posts nothing.
    return host ? host->GetConfig(type, channel, buffer, extra) : 0;
}

int ConfigureSetConfigProc(int type, int channel, void* buffer, void* user, int extra)
{
    auto* host = static_cast<CSubRemoteCfg*>(user);
    return host ? host->SetConfig(type, channel, buffer, extra) : 0;
}
