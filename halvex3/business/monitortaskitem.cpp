/*
 * Keeps a list row's task in a unique pointer, so replacing the task or destroying the row deletes
 * it; TaskOf gives any list row's task, or null for rows of another kind.
 */
#include "business/monitortaskitem.h"

#include "data/monitorscheme.h"

CMonitorTaskItem::CMonitorTaskItem(const QString& caption, XMLTask* task, QWidget* attached)
    : CMyListItem(caption, attached)
    , m_task(task)
{
}

CMonitorTaskItem::~CMonitorTaskItem() = default;

void CMonitorTaskItem::setTask(XMLTask* task)
{
    m_task.reset(task);
}

XMLTask* CMonitorTaskItem::TaskOf(const CMyListItem* item)
{
    const auto* row = qobject_cast<const CMonitorTaskItem*>(item);
    return row ? row->task() : nullptr;
}
