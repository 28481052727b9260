// The PTZ panel of the live view: direction pad, lens, speed, presets, tours,
// scan, pattern, light and wiper for the camera of the active pane, and the
// two PTZ setup dialogs.
//
// Every button press becomes a PTZ command number with a start/stop value
// that the live-view controller turns into a bus request for the active
// pane. Speed, preset and tour go straight into the runtime registry. Check
// marks and enabled states are rebuilt from the data store on every change
// of the active pane and after every tour, centre, scan or pattern reply.
#pragma once

#include <QFrame>

#include <cstdint>

struct CMD_MSG;
struct PTZ_POINT;
class CMySlider;
class CPTZButtons;
class CPtzFuncSetWidgetEx;
class CPtzFunctionSetWidget;
class CPushButton;
class QComboBox;
class QLabel;

class PTZContralWidget : public QFrame {
    Q_OBJECT
public:
    explicit PTZContralWidget(QWidget* parent);
    ~PTZContralWidget() override;

    void SetActiveWnd(int wnd);
    // Dispatcher thread (or any): the widget work is queued to the GUI thread.
    int OnBusReply(CMD_MSG* request, CMD_MSG* reply);

    // The parts, for the side panel's layout and for tests.
    CPTZButtons* Pad() const { return m_pad; }
    CPushButton* ZoomInButton() const { return m_btnZoomIn; }
    CPushButton* ZoomOutButton() const { return m_btnZoomOut; }
    CPushButton* FocusInButton() const { return m_btnFocusIn; }
    CPushButton* FocusOutButton() const { return m_btnFocusOut; }
    CPushButton* IrisOpenButton() const { return m_btnIrisOpen; }
    CPushButton* IrisCloseButton() const { return m_btnIrisClose; }
    CPushButton* PresetGoButton() const { return m_btnPresetGo; }
    CPushButton* TourButton() const { return m_btnTour; }
    CPushButton* ScanButton() const { return m_btnScan; }
    CPushButton* PatternButton() const { return m_btnPattern; }
    CPushButton* LightButton() const { return m_btnLight; }
    CPushButton* WiperButton() const { return m_btnWiper; }
    CPushButton* SetupButton() const { return m_btnConfig; }
    CMySlider* SpeedSlider() const { return m_slider; }
    QLabel* SpeedValueLabel() const { return m_lbSpeedValue; }
    QComboBox* PresetCombo() const { return m_cmbPreset; }
    QComboBox* TourCombo() const { return m_cmbTour; }
    CPtzFunctionSetWidget* FunctionSetDialog() const { return m_pFuncSet; }
    CPtzFuncSetWidgetEx* FunctionSetDialogEx() const { return m_pFuncSetEx; }

public slots:
    void slot_btnClicked(int command, int stop);
    void slot_SpeedValueChange(int value);
    void slot_PointValueChange(int index);
    void slot_CruiseValueChange(int index);
    void slot_btnConfig();

private:
    void HandleReply(const CMD_MSG& request, const CMD_MSG& reply);
    void EnableControls(bool enable, int devFac);
    void RefreshPresetNames(int wnd, bool fetch);
    void SetPresetItemText(const PTZ_POINT& point);
    void ResetPresetTexts();
    // Checks exactly the button of the running action (1 scan, 2 pattern,
    // 3 tour, 4 centre; 0 none).
    void ShowRunningAction(int action);
    CPushButton* LensButton(const char* name, const char* icon, int command, bool roundLeft, int radius);
    CPushButton* Toggle(const char* name, int command);

    CPtzFunctionSetWidget* m_pFuncSet = nullptr;
    CPtzFuncSetWidgetEx* m_pFuncSetEx = nullptr;
    CPTZButtons* m_pad = nullptr;
    QLabel* m_lbZoom = nullptr;
    QLabel* m_lbAperture = nullptr;
    QLabel* m_lbFocus = nullptr;
    CPushButton* m_btnZoomIn = nullptr;
    CPushButton* m_btnZoomOut = nullptr;
    CPushButton* m_btnFocusIn = nullptr;
    CPushButton* m_btnFocusOut = nullptr;
    CPushButton* m_btnIrisOpen = nullptr;
    CPushButton* m_btnIrisClose = nullptr;
    QLabel* m_lbSpeed = nullptr;
    CMySlider* m_slider = nullptr;
    QLabel* m_lbSpeedValue = nullptr;
    QLabel* m_lbPreset = nullptr;
    QComboBox* m_cmbPreset = nullptr;
    CPushButton* m_btnPresetGo = nullptr;
    QLabel* m_lbTour = nullptr;
    QComboBox* m_cmbTour = nullptr;
    CPushButton* m_btnTour = nullptr;
    CPushButton* m_btnConfig = nullptr;
    QLabel* m_lbScan = nullptr;
    CPushButton* m_btnScan = nullptr;
    QLabel* m_lbPattern = nullptr;
    CPushButton* m_btnPattern = nullptr;
    QLabel* m_lbLight = nullptr;
    CPushButton* m_btnLight = nullptr;
    QLabel* m_lbWiper = nullptr;
    CPushButton* m_btnWiper = nullptr;
};
