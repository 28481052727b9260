/*
 * Builds the tour-plan editor: a form with a task name field, window-count and stream-type combos
 * and stay-time spins, a tab bar whose tab 0 is an overview table of all windows and whose tab n
 * shows window n's table, a device tree shown through a proxy model that devices are dragged from,
 * and save and clear buttons. changeCurrentTask binds the widget to the task a list row owns, and
 * loadTask sets m_task, m_isNewTask and m_windowCount, which every later step reads. Table edits
 * flow back through slot_updateTempTask into readTablesToTask, which rebuilds each shown window's
 * channels from the table rows. saveCurrentTask checks the name, the running task and name
 * uniqueness, then adds or copies the task into the scheme and writes the file, putting the scheme
 * back if the write fails. Window tables are created on demand and kept when the count shrinks;
 * only their tabs and overview rows are hidden.
 */
#include "business/monitorplanwidget.h"

#include "base/translatedbox.h"
#include "business/monitorplantable.h"
#include "business/monitortaskitem.h"
#include "business/planpagetools.h"
#include "data/datamanage.h"
#include "data/devicetreemodel.h"
#include "data/monitorscheme.h"
#include "base/widgets/myctrllist.h"
#include "base/widgets/myfiltertreeview.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Restarts the scheme's own GetFirstTask/GetNextTask walk on each call and returns the first task
// whose name matches byte for byte (exact and case-sensitive on the UTF-8 bytes), or null when
// none does.
XMLTask* StoredTaskNamed(XMLMonitorScheme* scheme, const char* name)
{
    for (XMLTask* t = scheme->GetFirstTask(); t; t = scheme->GetNextTask())
        if (std::strcmp(t->GetName(), name) == 0)
            return t;
    return nullptr;
}

QLabel* NewLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The range is inclusive at both ends, and out-of-range input is clamped by QSpinBox; the 40 px
// width only fits two digits.
QSpinBox* NewSpin(QWidget* parent, const char* name, int low, int high)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(low, high);
    spin->setMaximumWidth(40);
    return spin;
}

QToolButton* NewButton(QWidget* parent, const char* name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(100, 24);
    return button;
}

} // namespace

// The grid has four rows: row 0 holds the top bar across both columns, row 1 stays empty here and
// the constructor puts the tab bar there, row 2 holds the table area on the left and the device
// column on the right, and row 3 holds the buttons across both columns.
void Ui::CRoundCutPlanWidget::setupUi(QWidget* form)
{
    form->setObjectName(QStringLiteral("CRoundCutPlanWidget"));
    form->resize(963, 538);
    form->setWindowTitle(QStringLiteral("Form"));
    gridLayout = new QGridLayout(form);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));

    top = new QWidget(form);
    top->setObjectName(QStringLiteral("top"));
    top->setMinimumHeight(25);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    m_lbPlanName = NewLabel(top, "m_lbPlanName");
    TaskNameEdit = new QLineEdit(top);
    TaskNameEdit->setObjectName(QStringLiteral("TaskNameEdit"));
    TaskNameEdit->setFixedWidth(150);
    TaskNameEdit->setContextMenuPolicy(Qt::NoContextMenu);
    m_lbWndNum = NewLabel(top, "m_lbWndNum");
    WndNumComboBox = new QComboBox(top);
    WndNumComboBox->setObjectName(QStringLiteral("WndNumComboBox"));
    WndNumComboBox->setMaximumWidth(50);
    m_lbStreamType = NewLabel(top, "m_lbStreamType");
    StreamTypeComboBox = new QComboBox(top);
    StreamTypeComboBox->setObjectName(QStringLiteral("StreamTypeComboBox"));
    StreamTypeComboBox->setMaximumWidth(80);
    m_lbStayTime = NewLabel(top, "m_lbStayTime");
    hourSpin = NewSpin(top, "hourSpin", 0, 23);
    m_lbHour = NewLabel(top, "m_lbHour");
    minSpin = NewSpin(top, "minSpin", 0, 59);
    m_lbMinute = NewLabel(top, "m_lbMinute");
    // With hour and minute at zero, a stay is at least 10 s; onHourMinSpanEdited lowers this
    // minimum to 0 only while hour or minute is above zero.
    secSpin = NewSpin(top, "secSpin", 10, 59);
    m_lbSecond = NewLabel(top, "m_lbSecond");
    for (QWidget* w : {static_cast<QWidget*>(m_lbPlanName), static_cast<QWidget*>(TaskNameEdit),
                       static_cast<QWidget*>(m_lbWndNum), static_cast<QWidget*>(WndNumComboBox),
                       static_cast<QWidget*>(m_lbStreamType), static_cast<QWidget*>(StreamTypeComboBox)})
        topLayout->addWidget(w);
    // The expanding spacer pushes the stay-time group to the right edge of the bar and leaves the
    // name, count and stream controls on the left.
    topLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    for (QWidget* w : {static_cast<QWidget*>(m_lbStayTime), static_cast<QWidget*>(hourSpin),
                       static_cast<QWidget*>(m_lbHour), static_cast<QWidget*>(minSpin),
                       static_cast<QWidget*>(m_lbMinute), static_cast<QWidget*>(secSpin),
                       static_cast<QWidget*>(m_lbSecond)})
        topLayout->addWidget(w);
    gridLayout->addWidget(top, 0, 0, 1, 2);

    center = new QWidget(form);
    center->setObjectName(QStringLiteral("center"));
    centerLayout = new QHBoxLayout(center);
    centerLayout->setObjectName(QStringLiteral("centerLayout"));
    centerLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->addWidget(center, 2, 0);

    right = new QWidget(form);
    right->setObjectName(QStringLiteral("right"));
    right->setMaximumWidth(180);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    treeView = new CMyFilterTreeView(right);
    treeView->setObjectName(QStringLiteral("treeView"));
    rightLayout->addWidget(treeView);
    addCameraBtn = new QPushButton(right);
    addCameraBtn->setObjectName(QStringLiteral("addCameraBtn"));
    addCameraBtn->setIcon(QIcon(QStringLiteral(":/resources/images/arrow_left_green.png")));
    rightLayout->addWidget(addCameraBtn);
    gridLayout->addWidget(right, 2, 1);

    bottom = new QWidget(form);
    bottom->setObjectName(QStringLiteral("bottom"));
    bottom->setMinimumHeight(35);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    saveAllBtn = NewButton(bottom, "saveAllBtn");
    OKBtn = NewButton(bottom, "OKBtn");
    clearBtn = NewButton(bottom, "clearBtn");
    bottomLayout->addWidget(saveAllBtn);
    bottomLayout->addWidget(OKBtn);
    bottomLayout->addWidget(clearBtn);
    gridLayout->addWidget(bottom, 3, 0, 1, 2);
}

CMonitorPlanWidget::CMonitorPlanWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::CRoundCutPlanWidget)
{
    ui->setupUi(this);
    ui->addCameraBtn->hide();
    // changeWndNum parses the combo text itself as the window count, so each entry must be a plain
    // number.
    ui->WndNumComboBox->addItems({QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("9"), QStringLiteral("16")});

    m_tabBar = new QTabBar(this);
    m_tabBar->setObjectName(QStringLiteral("tabBar"));
    m_tabBar->setFixedHeight(24);
    m_tabBar->setExpanding(false);
    m_tabBar->setUsesScrollButtons(true);

    // The headers must exist before the first table is made, because newWindowTable gives every
    // window table these columns.
    for (const char* key : {"ID", "Device Name", "Channel No.", "Stayed Time", "Stream Type"})
        m_headers << Text(key);

    // Window 1's table exists from the start but stays hidden; changeCurrentWnd shows it only when
    // tab 1 is picked.
    CMonitorPlanTable* first = newWindowTable();
    first->hide();

    m_allWindowsTable = new CMyCtrlTable(this);
    m_allWindowsTable->setObjectName(QStringLiteral("allWindowsTable"));
    m_allWindowsTable->setAcceptDrops(false);
    m_allWindowsTable->addColumns({Text("Monitor.Window")});
    // Overview row i wraps window table i, and changeWndNum relies on this when it hides row
    // last-1 for tab last.
    auto* row = new CMyTableItem(first, m_allWindowsTable);
    m_allWindowsTable->addItem(row);
    row->setButtonVisible(false);
    row->setTexts({QStringLiteral("%1%2").arg(Text("Monitor.Windows")).arg(1)});

    ui->gridLayout->addWidget(m_tabBar, 1, 0, 1, 2);
    ui->centerLayout->addWidget(m_allWindowsTable);

    // The tabs are added before currentChanged is connected below, so no changeCurrentWnd runs
    // here and m_currentTable is set by hand to the overview already in the layout.
    m_tabBar->addTab(Text("Monitor.AllWindows"));
    m_tabBar->addTab(windowText(1));
    m_windowTables.append(first);
    first->setWindowNo(1);
    m_currentTable = m_allWindowsTable;

    ui->m_lbPlanName->setText(Text("Monitor.TaskName:"));
    ui->m_lbWndNum->setText(Text("Monitor.WindowsCount:"));
    ui->m_lbStreamType->setText(Text("Monitor.StreamType:"));
    ui->m_lbStayTime->setText(Text("Monitor.StayTime:"));
    ui->m_lbHour->setText(Text("Monitor.Hour"));
    ui->m_lbMinute->setText(Text("Monitor.Minute"));
    ui->m_lbSecond->setText(Text("Monitor.Second"));
    ui->addCameraBtn->setText(Text("Monitor.AddCameras"));
    ui->saveAllBtn->setText(Text("Monitor.SaveAll"));
    ui->OKBtn->setText(Text("Monitor.SaveCurrent"));
    ui->clearBtn->setText(Text("Monitor.Clear"));
    ui->StreamTypeComboBox->addItem(Text("Monitor.MainStram"));
    ui->StreamTypeComboBox->addItem(Text("Monitor.SubStram"));

    connect(ui->WndNumComboBox, &QComboBox::currentTextChanged, this, &CMonitorPlanWidget::changeWndNum);
    connect(m_tabBar, &QTabBar::currentChanged, this, &CMonitorPlanWidget::changeCurrentWnd);

    // With dynamic sort and filter off, the proxy does not re-sort or re-filter on each change of
    // the shared device model.
    m_proxyModel = new QSortFilterProxyModel(this);
    m_proxyModel->setDynamicSortFilter(false);
    m_proxyModel->setSourceModel(CMyDeviceListModel::GetInstance());
    CMyFilterTreeView* tree = ui->treeView;
    tree->setFixedWidth(180);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Devices only leave the tree by dragging them into a window table; the tree accepts no drops.
    tree->setDragEnabled(true);
    tree->setDragDropMode(QAbstractItemView::DragOnly);
    tree->setTextElideMode(Qt::ElideNone);
    tree->header()->setVisible(true);
    tree->header()->setStretchLastSection(true);
    tree->setModel(m_proxyModel);
    tree->resizeColumnToContents(0);

    m_isNewTask = false;
    m_windowCount = 1;
    m_editable = true;
    // The page stays disabled until loadTask enables it for a chosen task.
    setEnabled(false);

    // The seconds minimum is recomputed only when editing finishes, not on every step of the
    // spins.
    connect(ui->hourSpin, &QSpinBox::editingFinished, this, &CMonitorPlanWidget::onHourMinSpanEdited);
    connect(ui->minSpin, &QSpinBox::editingFinished, this, &CMonitorPlanWidget::onHourMinSpanEdited);
    connect(ui->OKBtn, &QToolButton::clicked, this, &CMonitorPlanWidget::on_OKBtn_clicked);
    connect(ui->clearBtn, &QToolButton::clicked, this, &CMonitorPlanWidget::on_clearBtn_clicked);
    connect(ui->saveAllBtn, &QToolButton::clicked, this, &CMonitorPlanWidget::on_saveAllBtn_clicked);
}

CMonitorPlanWidget::~CMonitorPlanWidget()
{
    delete ui;
}

QTreeView* CMonitorPlanWidget::treeView() const
{
    return ui->treeView;
}

QString CMonitorPlanWidget::windowText(int number) const
{
    return QStringLiteral("%1 %2").arg(Text("Monitor.Window")).arg(number);
}

CMonitorPlanTable* CMonitorPlanWidget::newWindowTable()
{
    auto* table = new CMonitorPlanTable(this);
    table->addColumns(m_headers);
    connect(table, &CMonitorPlanTable::sig_show, this, &CMonitorPlanWidget::slot_tableWndShow);
    connect(table, &CMonitorPlanTable::sig_itemChanged, this, &CMonitorPlanWidget::slot_updateTempTask);
    return table;
}

// Non-numeric text sets m_windowCount to 0 and changes nothing else. When growing, the method
// first makes any missing tables from the list's size up to the new count, then adds tabs from
// tabs-1. Example: with 5 tabs and 9 tables left from an earlier 9, picking 9 makes no table and
// adds Window 5 to Window 9, showing overview rows 4 to 8. Picking 4 later removes the last tab
// until 5 tabs remain, and hides its overview row each time.
void CMonitorPlanWidget::changeWndNum(const QString& text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    m_windowCount = ok ? n : 0;
    if (!ok)
        return;
    // A task holds at most 64 windows.
    const int shown = std::clamp(n, 0, XMLTask::kMaxWindows);
    const int tabs = m_tabBar->count();
    if (tabs - 1 < shown) {
        for (int i = int(m_windowTables.size()); i < shown; ++i) {
            CMonitorPlanTable* table = newWindowTable();
            m_windowTables.append(table);
            // The number comes from the list size after the append, so the table at index i
            // becomes window i+1.
            table->setWindowNo(int(m_windowTables.size()));
            // A new table takes the current editable state, because RefreshAllPlanTable only
            // reaches the tables that exist when it runs.
            table->setEditable(m_editable);
            auto* row = new CMyTableItem(table, m_allWindowsTable);
            m_allWindowsTable->addItem(row);
            row->setButtonVisible(false);
            row->setTexts({windowText(i + 1)});
        }
        for (int j = tabs - 1; j < shown; ++j) {
            m_tabBar->addTab(windowText(j + 1));
            m_allWindowsTable->setItemVisible(j, true);
        }
    } else {
        while (m_tabBar->count() > shown + 1) {
            const int last = m_tabBar->count() - 1;
            m_tabBar->removeTab(last);
            m_allWindowsTable->setItemVisible(last - 1, false);
        }
    }
}

// Index 0, or an index with no table, shows the overview. Only one table sits in centerLayout at a
// time; the table shown before is hidden and taken out of the layout, not deleted.
void CMonitorPlanWidget::changeCurrentWnd(int index)
{
    if (m_currentTable) {
        m_currentTable->hide();
        ui->centerLayout->removeWidget(m_currentTable);
    }
    QWidget* next = m_allWindowsTable;
    if (index >= 1 && index - 1 < m_windowTables.size())
        next = m_windowTables.at(index - 1);
    m_currentTable = next;
    ui->centerLayout->addWidget(next);
    next->show();
}

void CMonitorPlanWidget::newTaskCreated()
{
    m_isNewTask = true;
}

void CMonitorPlanWidget::changeCurrentTask(CMyListItem* item)
{
    if (!item) {
        // loadTask clears m_task first, so clearTables then empties only the tables and touches no
        // task. setEnabled(false) undoes the enable done by loadTask.
        loadTask(true, nullptr);
        clearTables();
        setEnabled(false);
        return;
    }
    XMLTask* task = CMonitorTaskItem::TaskOf(item);
    // A row that is not a task row leaves the page as it is.
    if (!task)
        return;
    const bool editable = !planpages::IsRunningTask(task->GetName());
    // The tables are updated only when the running state flips between two tasks.
    if (editable != m_editable) {
        m_editable = editable;
        RefreshAllPlanTable();
    }
    // An id of -1 marks a task that was never stored, so it loads as new with an editable name.
    loadTask(task->GetID() == -1, task);
    // Every window's table shows this task from now on, also those that are
    // not on screen: a read-back after a drop takes all of them.
    for (int i = 0; i < m_windowTables.size(); ++i)
        m_windowTables.at(i)->loadFromTask(i < m_windowCount ? m_task : nullptr);
    {
        // The blocker keeps the index change from reaching changeCurrentWnd. The explicit call
        // after it runs even when tab 0 was already current, and currentChanged would not fire in
        // that case.
        const QSignalBlocker quiet(m_tabBar);
        m_tabBar->setCurrentIndex(0);
    }
    changeCurrentWnd(0);
    m_allWindowsTable->setAllExpanded(false);
}

// A new or null task gets the default name, an editable name field and combo entry 0, which means
// 1 window. A stored task gets its name locked, and the combo entry whose number equals its window
// count. A combo change calls changeWndNum through currentTextChanged. m_windowCount is set last
// because changeWndNum overwrites it. Example: a stored count of 6 matches no entry; with 2 tabs,
// 1 differs from 6, so changeWndNum("6") adds windows 2 to 6.
void CMonitorPlanWidget::loadTask(bool isNew, XMLTask* task)
{
    setEnabled(true);
    int count = 1;
    if (isNew || !task) {
        ui->TaskNameEdit->setText(Text("New MonitorTask"));
        ui->TaskNameEdit->setEnabled(true);
        ui->WndNumComboBox->setCurrentIndex(0);
    } else {
        ui->TaskNameEdit->setText(QString::fromUtf8(task->GetName()));
        ui->TaskNameEdit->setEnabled(false);
        count = task->GetWindowCount();
        for (int i = 0; i < ui->WndNumComboBox->count(); ++i) {
            if (ui->WndNumComboBox->itemText(i).toInt() == count) {
                ui->WndNumComboBox->setCurrentIndex(i);
                break;
            }
        }
    }
    // A count the combo does not offer (a hand-written file) still gets its
    // windows.
    if (m_tabBar->count() - 1 != std::clamp(count, 0, XMLTask::kMaxWindows))
        changeWndNum(QString::number(count));
    m_isNewTask = isNew;
    m_task = task;
    m_windowCount = count;
}

void CMonitorPlanWidget::slot_tableWndShow(CMonitorPlanTable* table)
{
    // The table reloads from the bound task each time it is shown; m_task may be null here.
    if (table)
        table->loadFromTask(m_task);
}

// Runs on any row change in any window table. It rewrites the bound task in place, and the scheme
// stays unchanged until saveCurrentTask copies the task into it.
void CMonitorPlanWidget::slot_updateTempTask()
{
    if (!m_task)
        return;
    m_task->SetWindowCount(m_windowCount);
    // A count read from a hand-written file may be anything.
    const int count = m_task->GetWindowCount();
    if (count >= 1 && count <= XMLTask::kMaxWindows)
        if (XMLWindow* last = m_task->GetWindow(count - 1))
            last->ClearChannels();
    readTablesToTask(m_task);
}

// Reads one window for each tab after the overview: with 5 tabs, i runs from 0 to 3. Each window
// the task has is emptied and then refilled from its table's rows in order. A window without a
// table stays empty. Returns false only for a null task or a missing overview table.
bool CMonitorPlanWidget::readTablesToTask(XMLTask* task)
{
    if (!task)
        return false;
    if (!m_allWindowsTable) {
        qCWarning(lcPlans, "the tour plan has no window table to read");
        return false;
    }
    CDataManage* store = CDataManage::GetInstance();
    for (int i = 0; i <= m_tabBar->count() - 2; ++i) {
        XMLWindow* window = task->GetWindow(i);
        if (!window)
            continue;
        window->ClearChannels();
        if (i >= m_windowTables.size())
            continue;
        // Rows keep their device by identifier; a device deleted meanwhile
        // leaves the task here.
        for (const CMonitorPlanTable::PLAN_ROW& row : m_windowTables.at(i)->rowValues()) {
            if (!store->GetDeviceInfo(row.devId))
                continue;
            window->AddChannel(row.devId, row.channel, row.streamType, row.stayTime, 0);
        }
    }
    return true;
}

// Example: hour 1, minute 0 lets seconds go to 0. Setting hour back to 0 restores the minimum of
// 10 and raises 0 to 10.
void CMonitorPlanWidget::onHourMinSpanEdited()
{
    if (ui->hourSpin->value() > 0 || ui->minSpin->value() > 0) {
        ui->secSpin->setMinimum(0);
    } else {
        ui->secSpin->setMinimum(10);
        if (ui->secSpin->value() < 10)
            ui->secSpin->setValue(10);
    }
}

QString CMonitorPlanWidget::stayTimeText() const
{
    // Example: 1 h, 2 min, 5 s gives 3600 + 120 + 5 = 3725, returned as "3725".
    const int seconds = ui->hourSpin->value() * 3600 + ui->minSpin->value() * 60 + ui->secSpin->value();
    return QString::number(seconds);
}

int CMonitorPlanWidget::streamType() const
{
    // Entry 0, the main stream, gives 1 and entry 1, the sub stream, gives 2.
    return ui->StreamTypeComboBox->currentIndex() + 1;
}

// On the overview, empties the tables of the first m_windowCount windows and their channels in the
// bound task. On a window tab, it does this for that window only. Tables past the count are left
// alone, and with no task only the tables are emptied.
void CMonitorPlanWidget::clearTables()
{
    auto clearWindow = [this](int index) {
        if (!m_task)
            return;
        if (XMLWindow* window = m_task->GetWindow(index))
            window->ClearChannels();
    };
    if (m_currentTable == m_allWindowsTable) {
        for (int i = 0; i < m_windowTables.size() && i < m_windowCount; ++i) {
            m_windowTables.at(i)->loadFromTask(nullptr);
            clearWindow(i);
        }
    } else if (auto* table = qobject_cast<CMonitorPlanTable*>(m_currentTable)) {
        table->loadFromTask(nullptr);
        clearWindow(int(m_windowTables.indexOf(table)));
    }
}

void CMonitorPlanWidget::on_clearBtn_clicked()
{
    clearTables();
}

void CMonitorPlanWidget::on_OKBtn_clicked()
{
    saveCurrentTask();
}

void CMonitorPlanWidget::on_saveAllBtn_clicked()
{
    // saveAll is emitted only after the current task was saved and written.
    if (saveCurrentTask())
        emit saveAll();
}

// Pushes m_editable to every table made so far, also those whose tabs are hidden.
void CMonitorPlanWidget::RefreshAllPlanTable()
{
    for (CMonitorPlanTable* table : std::as_const(m_windowTables))
        table->setEditable(m_editable);
}

// The checks run in a fixed order: no task, the name, no scheme, the running task, then the name
// already taken. Every refusal returns false before the scheme changes, and all but the no-task
// and no-scheme cases show a warning. The name test counts QString units as well as UTF-8 bytes.
bool CMonitorPlanWidget::saveCurrentTask()
{
    if (!m_task)
        return false;
    const QString name = ui->TaskNameEdit->text();
    const QByteArray utf8 = name.toUtf8();
    // The stored name is 63 bytes of UTF-8: a name that would be cut is
    // refused rather than stored altered.
    if (name.isEmpty() || name.size() > 63 || utf8.size() > int(XMLTask::kMaxNameBytes)) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Task name is empty or longer than 64!");
        return false;
    }
    XMLMonitorScheme* scheme = CDataManage::GetInstance()->GetMonitorScheme();
    if (!scheme)
        return false;
    // The running task is refused before anything of it or of the scheme
    // changes.
    if (planpages::IsRunningTask(m_task->GetName())) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please first stop the task!");
        return false;
    }
    // A name is held by one task only: a new task may take no stored name,
    // a stored one none of another task.
    const XMLTask* holder = StoredTaskNamed(scheme, utf8.constData());
    // A stored task may keep its own name, because then the holder's id equals its own; a new task
    // may not reuse any stored name.
    if (holder && (m_isNewTask || holder->GetID() != m_task->GetID())) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.This task has exits!");
        return false;
    }

    // The count is clamped only in the task; m_windowCount keeps the value it holds.
    m_task->SetWindowCount(std::clamp(m_windowCount, 0, XMLTask::kMaxWindows));
    m_task->SetName(utf8.constData());
    const bool added = m_isNewTask;
    std::unique_ptr<XMLTask> previous;
    if (added) {
        // The scheme gets a clone, and m_task stays owned by the list row. It takes the id AddTask
        // gave the clone, so the next save takes the overwrite branch. If AddTask fails, the clone
        // is deleted, but the name and count set just above stay in m_task.
        XMLTask* copy = m_task->Clone();
        if (scheme->AddTask(copy) < 0) {
            delete copy;
            halvex3::WarnKeys(this, "System.Prompt", "Tip.Create task failed!");
            return false;
        }
        m_task->SetID(copy->GetID());
    } else if (XMLTask* stored = scheme->GetTaskById(m_task->GetID())) {
        // The stored task is snapshotted before it is overwritten, so a failed write can put it
        // back.
        previous.reset(stored->Clone());
        stored->CopyFrom(m_task);
    }

    // Only a save that reached the file is logged; a failed one leaves the
    // scheme as the file still has it.
    if (scheme->SaveFile() != 0) {
        if (added) {
            // Removing the added task and resetting the id to -1 makes the next save add the task
            // again instead of overwriting.
            scheme->DeleteTaskById(m_task->GetID());
            m_task->SetID(-1);
        } else if (previous) {
            if (XMLTask* stored = scheme->GetTaskById(previous->GetID()))
                stored->CopyFrom(previous.get());
        }
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Save monitor task failed!");
        return false;
    }
    // The notice is the translated prefix followed by the name in square brackets.
    planpages::PostNotice(Text(added ? "Tip.Add new monitor task" : "Tip.Edit monitor task")
                          + QStringLiteral("[%1]").arg(name));
    m_isNewTask = false;
    // Emitted only after the file was written, and carries the name as typed.
    emit taskNameChanged(name);
    return true;
}
