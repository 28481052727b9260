// The plan-task tab of the tools tab bar: the user's monitor plans with an
// on/off switch each. Switching one on starts the plan runner with it (and
// switches any other off); switching it off stops the runner. The list is
// rebuilt from the monitor-scheme store each time the panel is shown.
#pragma once

#include "base/widgets/myctrllist.h"
#include "logic/plantaskops.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QToolButton;


namespace Ui {
class CTourPlanListItem {
public:
    QToolButton* m_BtnExecute = nullptr;
    void setupUi(QWidget* form);
};
class CPlanTaskContralWidget {
public:
    QHBoxLayout* hLayout = nullptr;
    void setupUi(QWidget* form);
};
} // namespace Ui

// One plan: a caption row (not checkable, no close mark) with the switch.
class CTourPlanListItem : public CMyListItem {
    Q_OBJECT
public:
    explicit CTourPlanListItem(QWidget* parent);
    ~CTourPlanListItem() override;

    void setPlanName(const QString& name);
    bool isExecuting() const;
    // Sets the switch without a click.
    void setExecuting(bool on);
    QToolButton* executeButton() const { return m_ui->m_BtnExecute; }

signals:
    void sig_TourChanged(int index, bool on);

public slots:
    void slot_executeTourChanged(bool on);

protected:
    // A plain tool button: the close box of list rows is neither drawn nor
    // handled.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Ui::CTourPlanListItem* m_ui = nullptr;
};

class CTourPlanList : public CMyCtrlList {
    Q_OBJECT
public:
    explicit CTourPlanList(QWidget* parent);
    ~CTourPlanList() override;

    CTourPlanListItem* planItem(int row) const;

public slots:
    void slot_itemUpdate();
    void slot_changeTourPlan(int index, bool on);

private:
    void LoadPlans();
    void MarkStopped();
};

class CPlanTaskContralWidget : public QWidget {
    Q_OBJECT
public:
    explicit CPlanTaskContralWidget(QWidget* parent);
    ~CPlanTaskContralWidget() override;

    CTourPlanList* list() const { return m_list; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui::CPlanTaskContralWidget* m_ui = nullptr;
    CTourPlanList* m_list = nullptr;
};
