/*
 * Shows a warning icon, a caption and a rolling text strip, and feeds the strip one notice at a
 * time from a ring of notices keyed by alarm record id. The insert slots copy a record out of the
 * runtime registry by id, pick the caller's text or a built alarm text, and add it to the ring.
 * Each time the strip emits sig_nextItem, slot_nextItem moves the ring's next notice into the
 * strip's label. Nothing scrolls until StartRolling is called. A left press on the caption or the
 * strip goes out as sig_mousePress.
 */
#include "alarm/alarmnoticebar.h"

#include "alarm/alarmnoticewidget.h"
#include "alarm/alarmpageservices.h"
#include "data/alarmrecord.h"
#include "data/datamanage.h"
#include "data/devicename.h"
#include "logic/runtimeregistry.h"
#include "base/widgets/rollingsubtitles.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

CAlarmNoticeBar::CAlarmNoticeBar(QWidget* parent)
    : QWidget(parent),
      m_notices([](uint32_t id, ALARM_RECORD* out) {
                    // The ring receives two functions: one that copies a record out of the
                    // registry by id, and one that gives the current time in seconds since the
                    // epoch.
                    return CRuntimeRegistry::GetInstance()->ReadAlarmRecord(int(id), out);
                },
                [] { return alarmpages::Now().toSecsSinceEpoch(); }),
      m_noticeLog(qEnvironmentVariable("HALVEX_NOTICE_LOG"))
{
    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("m_iconLabel"));
    m_iconLabel->setPixmap(QPixmap(QStringLiteral(":/resources/images/alarm.png")));
    m_captionLabel = new QLabel(Text("Sys.NoticeInfo:"), this);
    m_captionLabel->setObjectName(QStringLiteral("m_captionLabel"));
    m_rolling = new CRollingSubtitles(this);
    m_rolling->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_iconLabel);
    layout->addWidget(m_captionLabel);
    layout->addWidget(m_rolling);
    // Only the caption and the strip are filtered, so a press on the icon emits nothing.
    m_captionLabel->installEventFilter(this);
    m_rolling->installEventFilter(this);
    connect(m_rolling, &CRollingSubtitles::sig_nextItem, this, &CAlarmNoticeBar::slot_nextItem);
}

CAlarmNoticeBar::~CAlarmNoticeBar() = default;

void CAlarmNoticeBar::StartRolling()
{
    m_rolling->start();
}

// Builds "[type] hh:mm:ss name_channel". For example, class 1 with channel byte 2 gives n = 3, so
// the text ends with the device name, "_", the ChannelNo text and "3". Classes 4 to 7 get no
// channel part, and classes outside 0 to 7 get no type bracket. An unknown device yields only the
// time with a space on each side.
QString CAlarmNoticeBar::BuildAlarmText(const ALARM_RECORD& record)
{
    const int cls = record.byAlarmType;
    const QString time = QDateTime::fromSecsSinceEpoch(record.tTime).toString(QStringLiteral("hh:mm:ss"));
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(record.lDevId);
    if (!info)
        return QStringLiteral(" ") + time + QStringLiteral(" ");
    const char* key = CAlarmNoticeWidget::ClassKey(cls);
    const QString type = *key ? QStringLiteral("[%1]").arg(Text(key)) : QString();
    QString channel;
    // The record stores the channel from zero; it is shown counting from one.
    const int n = int(record.byChannel) + 1;
    if (cls == 0)
        channel = QStringLiteral("_%1%2").arg(Text("Alarm.Alarm Channel")).arg(n);
    else if (cls >= 1 && cls <= 3)
        channel = QStringLiteral("_%1%2").arg(Text("Alarm.ChannelNo")).arg(n);
    return type + QStringLiteral(" ") + time + QStringLiteral(" ") +
           DeviceName(*info) + channel;
}

void CAlarmNoticeBar::AddNotice(uint32_t recordId, const QByteArray& text)
{
    m_notices.Add(recordId, text);
}

const NOTICE_ITEM* CAlarmNoticeBar::NextNotice()
{
    return m_notices.Next();
}

void CAlarmNoticeBar::slot_InsertOneAlarmToTalbe(long id)
{
    ALARM_RECORD record{};
    // The id must be positive and fit in 32 bits before it is narrowed to int for the registry.
    if (id <= 0 || id > long(UINT32_MAX) || !CRuntimeRegistry::GetInstance()->ReadAlarmRecord(int(id), &record))
        return;
    // A record of class 10 keeps its own (here empty) text.
    AddNotice(record.nId, record.byAlarmType == 10 ? QByteArray() : BuildAlarmText(record).toUtf8());
}

void CAlarmNoticeBar::slot_InsertOneOperatetoTalbe(long id, QString text)
{
    ALARM_RECORD record{};
    if (id <= 0 || id > long(UINT32_MAX) || !CRuntimeRegistry::GetInstance()->ReadAlarmRecord(int(id), &record))
        return;
    // A class-10 record shows the caller's text; every other class gets the text built from the
    // record.
    AddNotice(record.nId, record.byAlarmType == 10 ? text.toUtf8() : BuildAlarmText(record).toUtf8());
}

void CAlarmNoticeBar::slot_nextItem()
{
    const NOTICE_ITEM* item = NextNotice();
    QLabel* label = m_rolling->m_label;
    // When the ring has nothing to give, the label is emptied rather than left showing the last
    // notice.
    if (!item) {
        label->setText(QString());
        return;
    }
    label->setText(FieldString(item->text));
    // Resizes the label to fit its new text.
    label->adjustSize();
    // A line is written only when the log variable was set and the text is not empty. The file is
    // opened in append mode for each line.
    if (!m_noticeLog.isEmpty() && !label->text().isEmpty()) {
        QFile out(m_noticeLog);
        if (out.open(QIODevice::WriteOnly | QIODevice::Append))
            out.write(label->text().toUtf8() + '\n');
    }
}

bool CAlarmNoticeBar::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_captionLabel || watched == m_rolling) && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        emit sig_mousePress();
    // The event is passed on, so the press still reaches the watched widget.
    return QWidget::eventFilter(watched, event);
}
