// The strip along the bottom of the main window that scrolls the newest
// alarm and operation notices, one per pass of its rolling text. A left press
// on the caption or on the text asks for the information dialog.
#pragma once

#include "alarm/noticering.h"

#include <QString>
#include <QWidget>

class QLabel;
class CRollingSubtitles;
struct ALARM_RECORD;

class CAlarmNoticeBar : public QWidget {
    Q_OBJECT
public:
    explicit CAlarmNoticeBar(QWidget* parent = nullptr);
    ~CAlarmNoticeBar() override;

    void StartRolling();
    void AddNotice(uint32_t recordId, const QByteArray& text);
    const NOTICE_ITEM* NextNotice();
    // The text of an alarm notice (records of classes other than 10).
    static QString BuildAlarmText(const ALARM_RECORD& record);

    CRollingSubtitles* rolling() const { return m_rolling; }
    QLabel* caption() const { return m_captionLabel; }
    QLabel* icon() const { return m_iconLabel; }
    const CNoticeRing& ring() const { return m_notices; }

signals:
    void sig_mousePress();

public slots:
    void slot_InsertOneAlarmToTalbe(long id);
    void slot_InsertOneOperatetoTalbe(long id, QString text);
    void slot_nextItem();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_captionLabel = nullptr;
    QLabel* m_iconLabel = nullptr;
    CRollingSubtitles* m_rolling = nullptr;
    CNoticeRing m_notices;
    // HALVEX_NOTICE_LOG: a file where each text the bar starts to scroll is
    // noted, one line each; set only by tests that watch the program from
    // outside, where no text on the screen can be read.
    QString m_noticeLog;
};
