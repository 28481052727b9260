// The tool bar above a live grid: stop, snapshot, record, sound and volume
// act for the active pane; the split buttons (1, 4, 6, 8, 9, 16, and 25 or 36
// through More) pick how many panes are shown.
#pragma once

#include "panegrid.h"

#include <QFrame>
#include <QMenu>

class QAction;
class QActionGroup;
class QSlider;
class QToolButton;

// The volume pop-up: a menu holding one vertical slider, 1 to 10.
class CVoiceControl : public QMenu {
    Q_OBJECT
public:
    CVoiceControl();
    QSlider* Slider() const { return m_slider; }

private:
    QSlider* m_slider = nullptr;
};

class CMonitorToolBar : public QFrame {
    Q_OBJECT
public:
    explicit CMonitorToolBar(QWidget* parent);
    ~CMonitorToolBar() override;

    void SetBtnEnable(bool enable);

    QToolButton* Button(const char* name) const;
    QMenu* MoreMenu() const { return m_moreMenu; }
    CVoiceControl* Voice() const { return m_voice; }
    // The split action of a pane count, null for counts without one.
    QAction* SplitAction(int count) const;

signals:
    void changePageNum(int count);
    void wndBtnClicked(Btn_type_EX btn);
    void voiceChanged(int value);

public slots:
    void SetShowWndNo(int count);
    void onFrameButtonClick(QAction* action);
    void OnWndBtnClicked();
    void setWndBtnState(Btn_type_EX btn, int on);
    void setVoiceValue(int value);

private:
    QToolButton* m_stop = nullptr;
    QToolButton* m_capture = nullptr;
    QToolButton* m_record = nullptr;
    QToolButton* m_audio = nullptr;
    QToolButton* m_volume = nullptr;
    QToolButton* m_split[6] = {};
    QToolButton* m_more = nullptr;
    QMenu* m_moreMenu = nullptr;
    QActionGroup* m_group = nullptr;
    QAction* m_actions[8] = {};
    CVoiceControl* m_voice = nullptr;  // no parent: a menu of its own, deleted here
    QToolButton* m_lastChecked = nullptr;
};
