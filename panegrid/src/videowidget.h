// The panes of a grid. Every pane is a framed widget with a title bar and the
// video surface; a pane knows its index and reaches the grid (its parent) only
// through connections made when it is built. The live pane hides its title
// bar, the alarm pane carries a stop button, the playback pane its controls.
#pragma once

#include "panegrid.h"

#include <QFrame>
#include <QString>

class QHBoxLayout;
class QLabel;
class QSlider;
class QToolButton;
class QVBoxLayout;
class QSubWidget;

// The base pane: a frame holding the title bar and the surface, which relays the surface's events
// outward tagged with its index.
class CVideoWidget : public QFrame {
    Q_OBJECT
public:
    CVideoWidget(QWidget* parent, int index);

    // Virtual so the playback pane can also show its bars; an override must call the base to
    // restyle the border.
    virtual void SetActive(bool active);

    int Index() const { return m_index; }
    bool IsActive() const { return m_active; }
    QSubWidget* Surface() const { return m_surface; }
    QWidget* TitleBar() const { return m_titleBar; }

signals:
    // The first five signals carry information out of the pane. sig_setBtnCheck, sig_resetWnd and
    // sig_wndMesInfo are inputs instead, each connected in the constructor to the matching virtual
    // slot.
    void sig_activWnd(int index);
    void sig_OnMouseRightBtnClick(int index);
    void sig_OnBtnClick(int index, Btn_type_EX btn);
    void sig_dbWndclick(int index, int kind);
    void sig_setBtnCheck(Btn_type_EX btn, bool on);
    void sig_resetWnd();
    void sig_wndMesInfo(WndMessage_type type, int value, QString text);
    void sig_sendPtzCommand(int index, int direction, int stop);

public slots:
    // Subclasses override these slots to handle their own controls and pass any case they don't
    // handle on to the base.
    virtual void slot_setBtnCheck(Btn_type_EX btn, bool on);
    virtual void slot_resetWnd();
    virtual void slot_wndMesInfo(WndMessage_type type, int value, QString text);
    void slot_onMousePress(QSubWidget* surface);
    void slot_OnMouseRightClick();
    void slot_dbVideoWidget(int index, int kind);
    void slot_sendPtzCommand(int direction, int stop);

protected:
    // All four are set in the constructor and owned through Qt parenting.
    QVBoxLayout* m_mainLayout = nullptr;
    QHBoxLayout* m_titleLayout = nullptr;
    // Protected so that subclasses can add buttons to the title bar or hide it.
    QWidget* m_titleBar = nullptr;
    QSubWidget* m_surface = nullptr;
    int m_index = 0;
    bool m_active = false;
};

// The live pane differs from the base only in hiding its title bar.
class CMonitorWidget : public CVideoWidget {
    Q_OBJECT
public:
    CMonitorWidget(QWidget* parent, int index);
};

class CAlarmWidget : public CVideoWidget {
    Q_OBJECT
public:
    CAlarmWidget(QWidget* parent, int index);
    // Gives callers the stop button; its click activates the pane and reports BTN_STOP.
    QToolButton* StopButton() const { return m_stop; }

private slots:
    void slot_onStopClick();

private:
    QToolButton* m_stop = nullptr;
};

// The playback pane: a config button in the title bar, plus top and play bars that float over the
// surface.
class CPlaybackWidget : public CVideoWidget {
    Q_OBJECT
public:
    CPlaybackWidget(QWidget* parent, int index);

    void SetActive(bool active) override;

    QToolButton* ConfigButton() const { return m_config; }
    QWidget* TopBar() const { return m_topBar; }
    QWidget* PlayBar() const { return m_playBar; }
    QSlider* Slider() const { return m_slider; }
    QLabel* SpeedLabel() const { return m_speed; }
    // True from the slider's press until its release; while it is true, progress messages leave
    // the slider alone.
    bool SliderHeld() const { return m_sliderHeld; }
    // The label of a speed code, empty for codes without one.
    static QString SpeedText(int speed);

signals:
    // Carries the slider value on the 0..1000 scale, sent once when the user releases the slider.
    void sig_sliderMoved(int value);

public slots:
    void slot_setBtnCheck(Btn_type_EX btn, bool on) override;
    void slot_resetWnd() override;
    void slot_wndMesInfo(WndMessage_type type, int value, QString text) override;

private slots:
    void slot_sliderReleased();
    void slot_sliderPresed();
    void slot_playClicked();
    void slot_stopClicked();
    void slot_quickClicked();
    void slot_slowClicked();
    void slot_saveClicked();
    void slot_captureClicked();
    void slot_openClicked();
    void slot_configClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QToolButton* m_config = nullptr;
    // The top bar and the play bar are not in any layout; resizeEvent positions them.
    QWidget* m_topBar = nullptr;
    QToolButton* m_open = nullptr;
    QToolButton* m_save = nullptr;
    QToolButton* m_capture = nullptr;
    QWidget* m_playBar = nullptr;
    QToolButton* m_play = nullptr;
    QToolButton* m_stop = nullptr;
    QLabel* m_blank = nullptr;
    QToolButton* m_fast = nullptr;
    QToolButton* m_slow = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_speed = nullptr;
    bool m_sliderHeld = false;
};
