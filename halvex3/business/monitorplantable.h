// The channel table of one window of a monitor task: one row per camera the
// window shows in turn (serial, device, channel, stay time, stream type),
// filled by drops of channels from the plan editor's device tree. Each row
// keeps its device by identifier, so two devices of one name never mix.
#pragma once

#include "base/widgets/myctrltable.h"

#include <QMap>

struct DEVICE_INFO;
class QMimeData;
class XMLTask;

class CMonitorPlanTable : public CMyCtrlTable {
    Q_OBJECT
public:
    // What a row stands for, in the task's terms.
    struct PLAN_ROW {
        int devId = 0;
        int channel = 0;  // from 0
        int stayTime = 0;  // seconds
        int streamType = 1;  // 1 main, 2 sub
    };

    explicit CMonitorPlanTable(QWidget* parent);

    int windowNo() const { return m_windowNo; }
    void setWindowNo(int windowNo) { m_windowNo = windowNo; }
    bool editable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }

    // Empties the table and, for a task and a window number from 1, fills it
    // from that window (serials from 1; channels of unknown devices left out).
    void loadFromTask(const XMLTask* task);
    // The rows in table order.
    QList<PLAN_ROW> rowValues() const;
    int rowCount() const { return int(m_values.size()); }

    // The drop of channel rows: taken only from the editor's own device tree
    // (`source`), each row's record looked up among that tree's records by
    // value. False when the data is not for this table.
    bool dropRows(const QMimeData* mime, QObject* source);

signals:
    void sig_show(CMonitorPlanTable* table);
    void sig_itemChanged();

public slots:
    // A row's delete button: refused while the window's task runs.
    bool remove(int id, bool& handled);

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void addRow(const DEVICE_INFO& device, const PLAN_ROW& values, int serial);

    int m_windowNo = 0;
    bool m_editable = true;
    int m_rowCounter = 0;  // rows added since the table was last emptied
    QMap<int, PLAN_ROW> m_values;  // by row id, which grows with every row
};
