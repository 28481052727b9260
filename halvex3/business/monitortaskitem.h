// A row of the monitor task list that owns its task: the list's own copy of a
// stored task, or a new task not stored yet (id -1). The task goes with the
// row, so no row ever names a task that is gone.
#pragma once

#include "base/widgets/myctrllist.h"

#include <memory>

class XMLTask;

class CMonitorTaskItem : public CMyListItem {
    Q_OBJECT
public:
    CMonitorTaskItem(const QString& caption, XMLTask* task, QWidget* attached);
    ~CMonitorTaskItem() override;

    XMLTask* task() const { return m_task.get(); }
    // Takes ownership; the task held before is deleted.
    void setTask(XMLTask* task);

    // The task of a list row, or null for a row of another kind.
    static XMLTask* TaskOf(const CMyListItem* item);

private:
    std::unique_ptr<XMLTask> m_task;
};
