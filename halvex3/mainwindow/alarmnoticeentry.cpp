/*
 * Creates a hidden information dialog parented to the main window. When a strip widget is given,
 * it also puts a notice bar in that strip. It then connects the window's alarm, operation and
 * device signals to them. The bar gets only alarm and operation notices; its press goes to the
 * window's slot for the full dialog, and it starts rolling only after wiring. With a null strip
 * the returned bar stays null.
 */
#include "mainwindow/alarmnoticeentry.h"

#include "alarm/alarmnoticebar.h"
#include "alarm/alarmnoticewidget.h"
#include "mainwindow/mainwidget.h"

#include <QHBoxLayout>

ALARM_NOTICE_WIDGETS InstallAlarmNotices(CMainWidget* window, QWidget* strip)
{
    ALARM_NOTICE_WIDGETS w;
    w.dialog = new CAlarmNoticeWidget(window);
    w.dialog->hide();
    if (strip) {
        // An existing layout is reused as it is; a new one has no margins or spacing, so the bar
        // fills the strip.
        if (!strip->layout()) {
            auto* layout = new QHBoxLayout(strip);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
        }
        w.bar = new CAlarmNoticeBar(strip);
        w.bar->setObjectName(QStringLiteral("m_alarmNoticeBar"));
        strip->layout()->addWidget(w.bar);
    }
    // The window may emit these on its dispatcher thread; the automatic
    // connection queues them to the GUI thread.
    QObject::connect(window, &CMainWidget::sig_InsertAlarmInfo, w.dialog,
                     &CAlarmNoticeWidget::slot_InsertOneAlarmToTalbe);
    QObject::connect(window, &CMainWidget::sig_InsertOperateInfo, w.dialog,
                     &CAlarmNoticeWidget::slot_InsertOneSysInfo);
    QObject::connect(window, &CMainWidget::sig_AddDevice, w.dialog, &CAlarmNoticeWidget::slot_addDevice);
    QObject::connect(window, &CMainWidget::sig_DelDevice, w.dialog, &CAlarmNoticeWidget::slot_delDevice);
    QObject::connect(window, &CMainWidget::sig_UpdateDevice, w.dialog, &CAlarmNoticeWidget::slot_UpDateDevice);
    if (w.bar) {
        QObject::connect(window, &CMainWidget::sig_InsertAlarmInfo, w.bar,
                         &CAlarmNoticeBar::slot_InsertOneAlarmToTalbe);
        QObject::connect(window, &CMainWidget::sig_InsertOperateInfo, w.bar,
                         &CAlarmNoticeBar::slot_InsertOneOperatetoTalbe);
        QObject::connect(w.bar, &CAlarmNoticeBar::sig_mousePress, window, &CMainWidget::slot_ShowAllInfoDlg);
        w.bar->StartRolling();
    }
    return w;
}
