/*
 * Shared pieces of the PTZ setup code: checking that a live window slot still shows a camera and
 * reading its source, building and posting bus requests tagged with the window index, turning
 * preset names into text and byte strings, reading numbers from cells, making the grey form
 * widgets, and moving reply handling onto the GUI thread.
 */
#include "mainwindow/ptzsetupcommon.h"

#include "data/textfield.h"
#include "logic/mainwindowops.h"
#include "logic/runtimeregistry.h"
#include "base/language.h"

#include "data/datarecords.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <QToolButton>
#include <QPushButton>

#include <cstring>

namespace ptzsetup {

// Reads the slot under the registry's slot lock, held in lock until return, so state, device and
// channel come from one moment. Only state 1 counts as live; a missing registry or an out-of-range
// slot gives false. Either out pointer may be null.
bool LiveWindowSource(int wnd, int32_t* devId, int32_t* channel)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    if (!registry || wnd < 0 || wnd >= CRuntimeRegistry::kLiveWndCount)
        return false;
    auto lock = registry->LockSlots();
    const CPlayWndInfo* w = registry->GetWndInfo(wnd);
    if (!w || w->nState != 1)
        return false;
    if (devId)
        *devId = w->lDevId;
    if (channel)
        *channel = w->nChannel;
    return true;
}

bool WindowIsLive(int wnd)
{
    return LiveWindowSource(wnd, nullptr, nullptr);
}

CMD_MSG MakeRequest(int code, int wnd, int32_t devId, int32_t channel)
{
    CMD_MSG m = MakeCmdMsg(code, MSG_REQUEST);
    m.nPayload[kPayloadChannel] = channel;
    m.nPayload[kPayloadDevice] = devId;
    m.nParkId = wnd;  // the window the request was made for
    return m;
}

int Post(CMD_MSG* msg)
{
    CMainWindowOps* ops = CMainWindowOps::Instance();
    return ops ? ops->PostCommand(msg) : -1;
}

QString PointName(const PTZ_POINT& point)
{
    return QString::fromUtf8(point.name, int(strnlen(point.name, sizeof point.name)));
}

QString NameCell(const PTZ_POINT& point)
{
    const QString name = PointName(point);
    // Example: preset 7 with an empty name shows "7".
    return name.isEmpty() ? QString::number(point.preset) : name;
}

QByteArray Utf8Prefix(const QString& text, int maxBytes)
{
    QByteArray bytes = text.toUtf8();
    // Cuts at a character boundary; a negative maxBytes is treated as 0 and gives an empty array.
    bytes.truncate(qsizetype(halvex3::Utf8CutLength(std::string_view(bytes.constData(), size_t(bytes.size())),
                                                    size_t(std::max(maxBytes, 0)))));
    return bytes;
}

int Number(const QString& text)
{
    bool ok = false;
    // The parse is trimmed and base 10: " 12 " gives 12, and "abc" gives 0.
    const int n = text.trimmed().toInt(&ok, 10);
    return ok ? n : 0;
}

const char* const kFormStyle =
    "QToolButton{border:none;background-image:url(:/resources/buttons/button_gray.png);}"
    "QToolButton:disabled{color:white;background-image:url(:/resources/buttons/button2_disable.png);}"
    "QToolButton:hover{color:white;background-image:url(:/resources/buttons/button2_hover.png);}"
    "QToolButton:pressed{color:white;background-image:url(:/resources/buttons/button2_press.png);}"
    "#frame{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 rgba(253,253,253,255),"
    "stop:1 rgba(230,230,230,255));border-bottom:1px solid rgb(176,176,176);}";

QToolButton* Button(QWidget* parent, const char* name)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(76, 20);
    return b;
}

QLabel* Label(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

QHBoxLayout* TitleRow(QWidget* title)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(title);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    row->addWidget(line, 1);
    return row;
}

// Null records are ignored. Off the owner's thread, both records are copied into the queued
// lambda, so the handler never reads the dispatcher's buffers after this call returns; it runs
// later in the owner's event loop.
int OnGuiThread(QObject* owner, const CMD_MSG* request, const CMD_MSG* reply, ReplyFn handle)
{
    if (!request || !reply)
        return 0;
    if (QThread::currentThread() != owner->thread()) {
        QMetaObject::invokeMethod(
            owner, [handle = std::move(handle), q = *request, r = *reply] { handle(q, r); }, Qt::QueuedConnection);
        return 0;
    }
    handle(*request, *reply);
    return 0;
}

} // namespace ptzsetup
