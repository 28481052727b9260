/*
 * Shows the cameras that one window of a monitor task cycles through. It is filled either by
 * loadFromTask from the task's window or by dropRows from channel records dragged out of the
 * editor's device tree. addRow writes the visible texts and keeps each row's PLAN_ROW in m_values
 * under its row id, so rowValues returns the rows ordered by id. Each row's delete button is
 * rewired to this table's remove, so while the task runs m_editable refuses deletes as well as
 * drops; every accepted change emits sig_itemChanged.
 */
#include "business/monitorplantable.h"

#include "base/translatedbox.h"
#include "business/monitorplanwidget.h"
#include "business/planpagetools.h"
#include "data/datamanage.h"
#include "data/devicename.h"
#include "data/devicetreedrop.h"
#include "data/devicetreemodel.h"
#include "data/monitorscheme.h"

#include <QAbstractProxyModel>
#include <QDataStream>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QShowEvent>
#include <QStandardItem>
#include <QTreeView>

#include <string>

namespace {

// A drag holds a handful of rows; the bound keeps a hostile payload short.

} // namespace

CMonitorPlanTable::CMonitorPlanTable(QWidget* parent)
    : CMyCtrlTable(parent)
{
    setAcceptDrops(true);
}

void CMonitorPlanTable::addRow(const DEVICE_INFO& device, const PLAN_ROW& values, int serial)
{
    auto* row = new CMyTableItem(this);
    const int id = addItem(row);
    // The table's own removal, which guards the running task.
    disconnect(row, &CMyTableItem::released, this, &CMyCtrlTable::remove);
    // Replaces the base table's removal disconnected above, so only one removal runs. The
    // connection is direct, so the removal is done before the emit returns.
    connect(row, &CMyTableItem::released, this, &CMonitorPlanTable::remove, Qt::DirectConnection);
    // Channels are stored from 0 and shown from 1, so channel 3 reads 4; the widening keeps
    // INT_MAX from overflowing.
    row->setTexts({QString::number(serial), DeviceName(device), QString::number(qint64(values.channel) + 1),
                   QString::number(values.stayTime), QString::number(values.streamType)});
    SDK_INFO sdk{};
    QString model;
    if (CDataManage::GetInstance()->GetSdkInfo(device.DevFac, &sdk) == 0) {
        // Forces a terminator so that Text gets a bounded string even when the record fills the
        // buffer.
        sdk.Info[sizeof sdk.Info - 1] = 0;
        model = Text(sdk.Info);
    }
    row->setLabelTexts({model, FieldString(device.Adress), QString::number(device.Port)});
    m_values.insert(id, values);
    // Deletions never lower this counter.
    ++m_rowCounter;
}

void CMonitorPlanTable::loadFromTask(const XMLTask* task)
{
    // Emptied first, so a null task or window 0 leaves an empty table.
    clear();
    m_values.clear();
    m_rowCounter = 0;
    if (!task || m_windowNo < 1)
        return;
    // Windows are numbered from 1 here and indexed from 0 by the task.
    const XMLWindow* window = task->GetWindow(m_windowNo - 1);
    if (!window)
        return;
    // Advances only for rows that are added, so skipped devices leave no gap in the serials.
    int serial = 1;
    for (const auto& channel : window->Channels()) {
        const auto device = CDataManage::GetInstance()->GetDeviceInfo(channel->id);
        if (!device)
            continue;
        addRow(*device, PLAN_ROW{channel->id, channel->no, channel->timeSpan, channel->subStream}, serial++);
    }
}

QList<CMonitorPlanTable::PLAN_ROW> CMonitorPlanTable::rowValues() const
{
    return m_values.values();
}

bool CMonitorPlanTable::dropRows(const QMimeData* mime, QObject* source)
{
    auto* editor = qobject_cast<CMonitorPlanWidget*>(m_owner);
    if (!editor || !mime || !mime->hasFormat(QLatin1String(treedrag::kModelFormat)))
        return false;
    // Drag data any program can offer: only the editor's own tree is
    // believed, and only for records its model holds.
    QTreeView* tree = editor->treeView();
    // Drags from any other widget, or from another program whose source is null, are refused.
    if (!tree || source != tree)
        return false;
    if (!m_editable) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please first stop the task!");
        // Returns true although nothing is added: the data was meant for this table, so the drop
        // is accepted after the warning.
        return true;
    }
    const treedrag::DropRows drop = treedrag::ReadDropRows(mime, tree);
    if (!drop.accepted)
        return false;
    for (const auto& found : drop.rows) {
        const TREE_NODE_INFO* node = found ? &*found : nullptr;
        // Only level-2 records of kind 0 become rows; the others are skipped without notice.
        if (!node || node->nLevel != 2 || node->nKind != 0)
            continue;
        const auto device = CDataManage::GetInstance()->GetDeviceInfo(node->lDevID);
        if (!device)
            continue;
        bool ok = false;
        // The stay time comes from the editor's text; anything that is not a number gives 0.
        const int stay = editor->stayTimeText().toInt(&ok);
        addRow(*device, PLAN_ROW{node->lDevID, node->nIndex, ok ? stay : 0, editor->streamType()}, m_rowCounter);
        emit sig_itemChanged();
    }
    return true;
}

bool CMonitorPlanTable::remove(int id, bool& handled)
{
    if (!m_editable) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please first stop the task!");
        return true;
    }
    // m_values changes only after a removal that the base table reports as done.
    if (CMyCtrlTable::remove(id, handled)) {
        m_values.remove(id);
        emit sig_itemChanged();
    }
    return true;
}

void CMonitorPlanTable::showEvent(QShowEvent* event)
{
    emit sig_show(this);
    CMyCtrlTable::showEvent(event);
}

void CMonitorPlanTable::dragEnterEvent(QDragEnterEvent* event)
{
    // Every drag is accepted while it hovers; dropRows decides at the drop.
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void CMonitorPlanTable::dragMoveEvent(QDragMoveEvent* event)
{
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void CMonitorPlanTable::dropEvent(QDropEvent* event)
{
    if (dropRows(event->mimeData(), event->source())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}
