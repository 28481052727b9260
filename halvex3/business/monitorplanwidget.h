// The tour-plan page: edits the monitor task of the task list's current row
// (its name while never stored, its number of windows and each window's
// channels, dropped from the device tree) and saves it into the user's
// monitor scheme. The task the plan runner plays is protected: nothing of it
// changes in the scheme or the file while it runs.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class CMonitorPlanTable;
class CMyCtrlTable;
class CMyFilterTreeView;
class CMyListItem;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QTabBar;
class QToolButton;
class QTreeView;
class XMLTask;

namespace Ui {
class CRoundCutPlanWidget {
public:
    QGridLayout* gridLayout = nullptr;
    QWidget* top = nullptr;
    QLabel* m_lbPlanName = nullptr;
    QLineEdit* TaskNameEdit = nullptr;
    QLabel* m_lbWndNum = nullptr;
    QComboBox* WndNumComboBox = nullptr;
    QLabel* m_lbStreamType = nullptr;
    QComboBox* StreamTypeComboBox = nullptr;
    QLabel* m_lbStayTime = nullptr;
    QSpinBox* hourSpin = nullptr;
    QLabel* m_lbHour = nullptr;
    QSpinBox* minSpin = nullptr;
    QLabel* m_lbMinute = nullptr;
    QSpinBox* secSpin = nullptr;
    QLabel* m_lbSecond = nullptr;
    QWidget* center = nullptr;
    QHBoxLayout* centerLayout = nullptr;
    QWidget* right = nullptr;
    CMyFilterTreeView* treeView = nullptr;
    QPushButton* addCameraBtn = nullptr;
    QWidget* bottom = nullptr;
    QToolButton* saveAllBtn = nullptr;
    QToolButton* OKBtn = nullptr;
    QToolButton* clearBtn = nullptr;

    void setupUi(QWidget* form);
};
} // namespace Ui

class CMonitorPlanWidget : public QWidget {
    Q_OBJECT
public:
    explicit CMonitorPlanWidget(QWidget* parent = nullptr);
    ~CMonitorPlanWidget() override;

    // Stores the current task (see the definition for the checks); true when
    // it is in the scheme and the file.
    bool saveCurrentTask();
    void loadTask(bool isNew, XMLTask* task);
    void clearTables();
    bool readTablesToTask(XMLTask* task);
    QString stayTimeText() const;
    int streamType() const;

    Ui::CRoundCutPlanWidget* form() const { return ui; }
    QTreeView* treeView() const;
    QTabBar* tabBar() const { return m_tabBar; }
    QWidget* currentTable() const { return m_currentTable; }
    CMyCtrlTable* allWindowsTable() const { return m_allWindowsTable; }
    const QList<CMonitorPlanTable*>& windowTables() const { return m_windowTables; }
    XMLTask* task() const { return m_task; }
    bool isNewTask() const { return m_isNewTask; }
    int windowCount() const { return m_windowCount; }
    bool editable() const { return m_editable; }

signals:
    void taskNameChanged(const QString& name);
    void saveAll();

public slots:
    void changeWndNum(const QString& text);
    void changeCurrentWnd(int index);
    void newTaskCreated();
    void changeCurrentTask(CMyListItem* item);
    void onHourMinSpanEdited();
    void on_OKBtn_clicked();
    void slot_tableWndShow(CMonitorPlanTable* table);
    void slot_updateTempTask();
    void on_clearBtn_clicked();
    void on_saveAllBtn_clicked();
    void RefreshAllPlanTable();

private:
    CMonitorPlanTable* newWindowTable();
    QString windowText(int number) const;

    Ui::CRoundCutPlanWidget* ui = nullptr;
    QTabBar* m_tabBar = nullptr;
    QWidget* m_currentTable = nullptr;
    CMyCtrlTable* m_allWindowsTable = nullptr;
    QList<CMonitorPlanTable*> m_windowTables;
    QSortFilterProxyModel* m_proxyModel = nullptr;
    XMLTask* m_task = nullptr;
    bool m_isNewTask = false;
    int m_windowCount = 1;
    bool m_editable = true;
    QStringList m_headers;
};
