// The main window's business-configuration page: a drawer-style option list
// (storage plans, tour plans, TV wall, electronic map, alarm linkage; each
// only with its right) and the page of the chosen option on the right. Pages
// are built the first time they are needed and kept, unsaved edits
// included, until the container goes.
//
// The pages of other areas come from BusPageFactories(): an absent factory
// leaves its option in the list with an empty placeholder and no page. The
// container links the pages that work together by their signal and slot
// names, so a page that lacks one simply is not linked.
#pragma once

#include <QMap>
#include <QWidget>

#include <functional>

class CMyToolBox;
class CAlarmLinkagePage;
class CAlarmSourceList;
class QHBoxLayout;
class QVBoxLayout;

struct BUS_PAGE_FACTORIES {
    using Factory = std::function<QWidget*(QWidget* parent)>;
    Factory storePlanPage;  // storage-plan page
    Factory taskList;       // tour-plan option: the monitor task list (a CMyCtrlList)
    Factory tourPlanPage;   // tour-plan editor
    Factory tvWallOption;   // TV-wall option panel
    Factory tvWallPage;     // TV-wall and decoder page
    // Electronic-map editor; it must offer the slot onShowWaringMesaage().
    // Absent: a stand-in page with that slot only.
    Factory emapPage;
};

BUS_PAGE_FACTORIES& BusPageFactories();

class CBusManagePage : public QWidget {
    Q_OBJECT
public:
    enum BusPageKind { KindStorage = 0, KindTourPlan, KindTVWall, KindEmap, KindAlarmLink };

    explicit CBusManagePage(QWidget* parent = nullptr);
    ~CBusManagePage() override;

    CMyToolBox* toolBox() const { return m_toolBox; }
    QWidget* currentPage() const { return m_currentPage; }
    const QMap<int, int>& pageKinds() const { return m_pageKinds; }
    CAlarmLinkagePage* alarmLinkPage() const { return m_alarmLinkPage; }
    CAlarmSourceList* alarmSourceList() const { return m_alarmSourceList; }
    QWidget* emapPage() const { return m_emapPage; }
    QWidget* emapOption() const { return m_emapOption; }
    QWidget* tvWallPage() const { return m_tvWallPage; }
    QWidget* tvWallOption() const { return m_tvWallOption; }
    QWidget* taskList() const { return m_taskList; }
    QWidget* tourPlanPage() const { return m_tourPlanPage; }
    QWidget* storePlanPage() const { return m_storePlanPage; }

signals:
    void sig_RefreshAlarmSourceList();

public slots:
    void switchPage(int position);
    void onSwitchPre(QWidget* leaving);
    void slot_showBusImage();

private:
    void BuildOptions();
    void LeaveCurrentPage();
    void PutPage(QWidget* page);
    QWidget* EnsurePage(int kind);
    void EnsureTvWallPage();

    QWidget* m_options = nullptr;
    QVBoxLayout* m_optionLayout = nullptr;
    QHBoxLayout* m_rightLayout = nullptr;
    CMyToolBox* m_toolBox = nullptr;
    QWidget* m_taskList = nullptr;
    QWidget* m_tourPlanPage = nullptr;
    CAlarmLinkagePage* m_alarmLinkPage = nullptr;
    CAlarmSourceList* m_alarmSourceList = nullptr;
    QWidget* m_emapPage = nullptr;
    QWidget* m_emapOption = nullptr;
    QWidget* m_storePlanPage = nullptr;
    QWidget* m_tvWallOption = nullptr;
    QWidget* m_tvWallPage = nullptr;
    QWidget* m_currentPage = nullptr;
    QMap<int, int> m_pageKinds;
};
