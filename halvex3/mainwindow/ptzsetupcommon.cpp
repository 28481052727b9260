#include "mainwindow/ptzsetupcommon.h"

#include "logic/mainwindowops.h"
#include "logic/runtimeregistry.h"
#include "shell/language.h"

#include "data/datarecords.h"

#include <QMessageBox>
#include <QPushButton>

#include <cstring>

namespace ptzsetup {

void ShowWarningBox(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.addButton(Text("OK"), QMessageBox::AcceptRole);
    box.exec();
}

QString Text(const char* key)
{
    return CInitLanguage::GetInstance()->GetString(QString::fromLatin1(key));
}

std::string ChannelKey(int32_t devId, int32_t channel)
{
    return std::to_string(devId) + ":" + std::to_string(channel);
}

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
    return name.isEmpty() ? QString::number(point.preset) : name;
}

QByteArray Utf8Prefix(const QString& text, int maxBytes)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    int end = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (uchar(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}

int Number(const QString& text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    return ok ? n : 0;
}

} // namespace ptzsetup
