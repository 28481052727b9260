/*
 * Builds operation notices and posts them to the GUI inbox. PostOperationNotice makes a notify
 * message, FillOperationNotice sets its class, time stamp and text, and the registry delivers it.
 * LoginNoticeText only composes a text that a caller may pass in.
 */
#include "logic/operationnotice.h"

#include "base/language.h"
#include "data/textfield.h"
#include "logic/busmsg.h"
#include "logic/runtimeregistry.h"

#include <QByteArray>
#include <QDateTime>

#include <string_view>

namespace halvex3 {

void FillOperationNotice(CMD_MSG* msg, const QString& text, int64_t when)
{
    msg->nPayload[1] = ALARM_CLASS_OPERATION;
    // Only the low 32 bits of the time stamp fit the payload slot.
    msg->nPayload[7] = int32_t(uint32_t(when));
    const QByteArray utf8 = text.toUtf8();
    SetField(msg->szText1, std::string_view(utf8.constData(), size_t(utf8.size())));
}

void PostOperationNotice(const QString& text, int64_t when)
{
    CMD_MSG msg = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
    FillOperationNotice(&msg, text, when ? when : QDateTime::currentSecsSinceEpoch());
    CRuntimeRegistry::GetInstance()->PostGuiMessage(&msg);
}

QString LoginNoticeText(const QString& deviceName, bool success)
{
    return Text("Oper.Device") + QLatin1Char('[') + deviceName + QLatin1Char(']') +
           Text(success ? "Tip.Login success" : "Tip.Login error");
}

} // namespace halvex3
