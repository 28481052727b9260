// The PTZ function setup dialog of cameras whose plug-in key is 2: line-scan
// limits and pattern recording, the channel's presets and its cruise tours.
// It keeps no PTZ data of its own: the tables show what the data store holds,
// every change is a request on the bus, and the replies bring the tables up
// to date.
#pragma once

#include "mainwindow/ptzsetupcommon.h"
#include "shell/dialogbase.h"

#include <cstdint>

struct CMD_MSG;
struct PTZ_POINT;
class CEladticTitle;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableWidget;
class QToolButton;
class QWidget;

namespace Ui {

class CPtzFunctionSetWidget {
public:
    QFrame* frame = nullptr;
    QLabel* m_lbScanPattern = nullptr;
    QWidget* m_widgetScan = nullptr;
    QLabel* m_lbLineScan = nullptr;
    QToolButton* m_btnSetLeft = nullptr;
    QToolButton* m_btnSetRignt = nullptr;
    QLabel* m_lbPattern = nullptr;
    QToolButton* m_btnStartSet = nullptr;
    QToolButton* m_btnStopSet = nullptr;
    CEladticTitle* m_lbPreset = nullptr;
    QWidget* m_widgetPreset = nullptr;
    QLabel* m_lbPointNum = nullptr;
    QSpinBox* m_spinPoint = nullptr;
    QLabel* m_lbPointName = nullptr;
    QLineEdit* m_editName = nullptr;
    QToolButton* m_btnAddPoint = nullptr;
    QLabel* m_lbSpeed = nullptr;
    QSpinBox* m_spinSpeed = nullptr;
    QLabel* m_lbTime = nullptr;
    QSpinBox* m_spinTime = nullptr;
    QToolButton* m_btnDelPoint = nullptr;
    QTableWidget* m_tablePoint = nullptr;
    CEladticTitle* m_lbTour = nullptr;
    QWidget* m_widgetTrace = nullptr;
    QLabel* m_lbTraceNm = nullptr;
    QSpinBox* m_spinTrace = nullptr;
    QLabel* m_lbPointNum2 = nullptr;
    QComboBox* m_cmbPointNum = nullptr;
    QToolButton* m_btnClear = nullptr;
    QToolButton* m_btnAddPoint_2 = nullptr;
    QToolButton* m_btnDelPoint_2 = nullptr;
    QTableWidget* m_tableTrace = nullptr;

    void setupUi(QWidget* form);
};

} // namespace Ui

class CPtzFunctionSetWidget : public CTitleDialog {
    Q_OBJECT
public:
    explicit CPtzFunctionSetWidget(QWidget* parent);
    ~CPtzFunctionSetWidget() override;

    // Binds the dialog to live window slot `wnd` and its camera and loads the
    // tables from the data store, asking the device for what it lacks.
    int SetPtzChannel(int wnd, long devId, int channel);
    // Any thread: the reply work is done on the dialog's own (GUI) thread.
    int OnBusReply(const CMD_MSG* request, const CMD_MSG* reply);

    const Ui::CPtzFunctionSetWidget& form() const { return *ui; }
    int boundWindow() const { return m_nWndIndex; }
    long boundDevice() const { return m_lDevId; }
    int boundChannel() const { return m_nChannel; }
    // Replaces the warning box (tests record the warnings instead).
    void SetWarningHandler(ptzsetup::WarningFn handler) { m_warn = std::move(handler); }

signals:
    void sig_btnClicked(int command, int value);

public slots:
    void slot_OnbtnSetLeft();
    void slot_OnBtnSetRight();
    void slot_OnBtnStartSet();
    void slot_OnBtnStopSet();
    void slot_OnBtnAddpoint();
    void slot_OnBtnDelpoint();
    void slot_OnBtnAddTracepoint();
    void slot_OnBtnDelTracepoint();
    void slot_OnBtnClearTrace();
    void slot_OnTraceValueChanged(int tourNo);
    void slot_OnTablePointListSel(int row, int column);
    void slot_OnBtnPreset();
    void slot_OnBtnTour();

private:
    void HandleReply(const CMD_MSG& request, const CMD_MSG& reply);
    void LoadPresetList(long devId, int channel);
    void SetPresetRow(PTZ_POINT point);
    void RemovePresetRow(int preset);
    void LoadTourPoints(int tourNo);
    void AddTourRow(PTZ_POINT point);
    void RemoveTourRows(int preset, int index);
    void ClearPresetTable();
    void ClearTourTable();
    void ClearPresetCombo();
    void ShowPage(bool presetPage);
    void SetTexts();
    // The preset name to send, or false (with a warning) when it is too long.
    bool NameToSend(QByteArray* out);
    void Warn(const QString& text);

    Ui::CPtzFunctionSetWidget* ui = nullptr;
    int m_nWndIndex = -1;
    long m_lDevId = 0;
    int m_nChannel = 0;
    ptzsetup::WarningFn m_warn = ptzsetup::ShowWarningBox;
};
