// The page that hosts the remote-configuration component: it hands the
// component the language file, itself as parent, the device to show and its
// geometry, and answers the component's read and write callbacks over the
// logic bus (requests 262 and 263 to the configuration module).
//
// Buffers: the module reads and writes a copy the runtime registry keeps per
// request, never the component's buffer. The component's buffer is touched
// only on the GUI thread inside the callback: a read's copy is copied into it
// when the reply came within the wait bound. Both callbacks wait for their
// reply in a local event loop that excludes user input, up to the bound, and
// return the reply's result (-1 on time-out). A reply that comes after its
// wait ended only frees its copy.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

// The component's entries as the host calls them (replaceable in tests).
struct CONFIGURE_CALLS {
    std::function<bool(QString)> language;
    std::function<bool(QWidget*)> init;
    std::function<bool(void*, void*, unsigned long)> setCallbackFunc;
    std::function<bool()> refresh;
    std::function<bool(QRect*, bool)> moveWindow;
};

class CSubRemoteCfg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultWaitMs = 10000;

    // The calls hosts built from now on use; empty members are the library's.
    static void SetConfigureCalls(CONFIGURE_CALLS calls);
    // Bound of each callback's wait for its reply.
    static void SetWaitBoundMs(int ms);
    // Size of the record of a configuration type the host passes on; 0 for a
    // type it does not know (such reads and writes answer -1).
    static int RecordSize(int type);
    // Hands a reply to 262 or 263 to the host, if one exists; false
    // otherwise. Any thread.
    static bool DeliverResult(int seqNo, int result);

    explicit CSubRemoteCfg(QWidget* parent = nullptr);
    ~CSubRemoteCfg() override;

    void Refresh(int devId);
    bool MoveWindow(bool show);
    int CurrentDevice() const { return m_devId; }

    int GetConfig(int type, int channel, void* buffer, int extra);
    int SetConfig(int type, int channel, void* buffer, int extra);
    // Dispatcher thread: the reply of `seqNo` with its result.
    bool OnCommandResult(int seqNo, int result);

signals:
    void sig_exit();

private:
    // Waits for the reply of the pending request; its result, or -1 after
    // the bound (`answered` tells which).
    int WaitForResult(int seqNo, bool* answered);

    int m_devId = 0;
    CONFIGURE_CALLS m_calls;
    bool m_waiting = false;

    std::mutex m_lock;
    int m_pendingSeq = 0;
    bool m_answered = false;
    int m_lastResult = 0;
    // Reads whose wait ended before their reply: the reply frees the copy.
    std::set<int> m_abandoned;
};

// The callbacks the component calls (the host as user value).
int ConfigureGetConfigProc(int type, int channel, int ignored, void* buffer, void* user, int extra);
int ConfigureSetConfigProc(int type, int channel, void* buffer, void* user, int extra);
