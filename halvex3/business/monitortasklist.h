// The option list of the tour-plan page: one row per monitor task of the
// user's scheme, in the scheme's order, and an add button for a new task.
// Each row owns its task (CMonitorTaskItem); the plan editor edits the task
// of the current row in place, and only a save copies it into the scheme.
#pragma once

#include "base/widgets/myctrllist.h"

class XMLTask;

class CMonitorTaskList : public CListManageBase {
    Q_OBJECT
public:
    explicit CMonitorTaskList(QWidget* parent = nullptr);
    ~CMonitorTaskList() override;

    CMyListItem* createItem(const QString& caption) override;
    // A stored task leaves the scheme and the file first; the running task
    // stays. Also the end of every row's close request.
    void removeItem(int row) override;

public slots:
    void setCurrentItemText(const QString& text);
    void removeItem(CMyListItem* item);
    // Stores every row's task by its id (see the definition); the file is
    // written once at the end.
    void onSaveTasks();
};
