#include "business/monitortasklist.h"

#include "base/translatedbox.h"
#include "business/monitortaskitem.h"
#include "business/planpagetools.h"
#include "data/datamanage.h"
#include "data/monitorscheme.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

XMLMonitorScheme* Scheme()
{
    return CDataManage::GetInstance()->GetMonitorScheme();
}

// The stored task of that name, or null.
XMLTask* StoredTaskNamed(XMLMonitorScheme* scheme, const char* name)
{
    for (XMLTask* t = scheme->GetFirstTask(); t; t = scheme->GetNextTask())
        if (std::strcmp(t->GetName(), name) == 0)
            return t;
    return nullptr;
}

} // namespace

CMonitorTaskList::CMonitorTaskList(QWidget* parent)
    : CListManageBase(parent)
{
    XMLMonitorScheme* scheme = Scheme();
    if (!scheme)
        return;
    // Copies first: creating rows must not run while the scheme's cursor walks.
    std::vector<XMLTask*> copies;
    for (XMLTask* t = scheme->GetFirstTask(); t; t = scheme->GetNextTask())
        copies.push_back(t->Clone());
    for (XMLTask* copy : copies) {
        auto* row = static_cast<CMonitorTaskItem*>(createItem(QString::fromUtf8(copy->GetName())));
        row->setTask(copy);
    }
}

CMonitorTaskList::~CMonitorTaskList() = default;

CMyListItem* CMonitorTaskList::createItem(const QString& caption)
{
    auto* task = new XMLTask(-1, Text("Monitor.New Task").toUtf8().constData(), 1);
    task->CreateWindows(1);
    auto* row = new CMonitorTaskItem(caption, task, this);
    addItem(row);
    CPushButton* add = addButton();
    add->move(add->x(), std::min(add->y() + 27, height() - 30));
    return row;
}

void CMonitorTaskList::setCurrentItemText(const QString& text)
{
    if (CMyListItem* row = currentItem())
        row->setItemText(text);
}

void CMonitorTaskList::removeItem(CMyListItem* item)
{
    const int row = indexOf(item);
    if (row >= 0)
        removeItem(row);
}

void CMonitorTaskList::removeItem(int row)
{
    XMLTask* task = CMonitorTaskItem::TaskOf(item(row));
    XMLMonitorScheme* scheme = Scheme();
    if (!task || !scheme || task->GetID() == -1) {
        CMyCtrlList::removeItem(row);  // the row takes its task along
        return;
    }
    if (planpages::IsRunningTask(task->GetName())) {
        halvex3::WarnKeys(nullptr, "System.Prompt", "Tip.Please first stop the task!");
        return;
    }
    const QString name = QString::fromUtf8(task->GetName());
    scheme->DeleteTaskById(task->GetID());
    // The deletion is logged only once it is on disk; a failed write keeps
    // the old file and says so. The row goes either way: the operator asked
    // for it and the next save writes the scheme without the task.
    if (scheme->SaveFile() == 0)
        planpages::PostNotice(Text("Tip.Del monitor task") + QStringLiteral("[%1]").arg(name));
    else
        halvex3::WarnKeys(nullptr, "System.Prompt", "Tip.Save monitor task failed!");
    CMyCtrlList::removeItem(row);
}

void CMonitorTaskList::onSaveTasks()
{
    XMLMonitorScheme* scheme = Scheme();
    if (!scheme)
        return;
    // Rows are matched with stored tasks by id, never by position: a stored
    // id overwrites its task, a new task (-1) is added under a new id, and a
    // name another stored task holds is refused, so no two tasks share a
    // name and no unsaved row shifts the others.
    bool refused = false;
    for (int i = 0; i < count(); ++i) {
        auto* row = qobject_cast<CMonitorTaskItem*>(item(i));
        XMLTask* task = row ? row->task() : nullptr;
        if (!task)
            continue;
        const XMLTask* holder = StoredTaskNamed(scheme, task->GetName());
        if (holder && holder->GetID() != task->GetID()) {
            refused = true;
            continue;
        }
        if (task->GetID() == -1) {
            XMLTask* copy = task->Clone();
            if (scheme->AddTask(copy) < 0) {
                delete copy;
                continue;
            }
            task->SetID(copy->GetID());
            row->setItemText(QString::fromUtf8(task->GetName()));
        } else if (XMLTask* stored = scheme->GetTaskById(task->GetID())) {
            stored->CopyFrom(task);
        }
    }
    if (refused)
        halvex3::WarnKeys(nullptr, "System.Prompt", "Tip.This task has exits!");
    if (scheme->SaveFile() != 0)
        halvex3::WarnKeys(nullptr, "System.Prompt", "Tip.Save monitor task failed!");
}
