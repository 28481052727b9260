// The PTZ setup dialog of cameras whose plug-in key is not 2: line-scan
// limits and pattern recording, presets by number and name, and tours built
// point by point. The tour point table (devices with key 4 or 6) shows what
// the data store holds for the chosen tour and follows the replies.
#pragma once

#include "mainwindow/ptzsetupcommon.h"
#include "shell/dialogbase.h"

#include <cstdint>

struct CMD_MSG;
class CEladticTitle;
class QFrame;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableWidget;
class QToolButton;
class QWidget;

namespace Ui {

class CPtzFuncSetWidgetEx {
public:
    QFrame* frame = nullptr;
    QLabel* m_lbScanPattern = nullptr;
    QLabel* m_lbLineScan = nullptr;
    QToolButton* m_btnSetLeft = nullptr;
    QToolButton* m_btnSetRignt = nullptr;
    QLabel* m_lbPattern = nullptr;
    QToolButton* m_btnStartSet = nullptr;
    QToolButton* m_btnStopSet = nullptr;
    CEladticTitle* m_lbPreset = nullptr;
    QLabel* m_lbPointNum = nullptr;
    QSpinBox* m_spinPoint = nullptr;
    QLabel* m_lbPointName = nullptr;
    QLineEdit* m_editName = nullptr;
    QToolButton* m_btnAddPoint = nullptr;
    QToolButton* m_btnDelPoint = nullptr;
    CEladticTitle* m_lbTour = nullptr;
    QLabel* m_lbTraceNm = nullptr;
    QSpinBox* m_spinTrace = nullptr;
    QLabel* m_lbPointNum2 = nullptr;
    QSpinBox* m_spinPoint2 = nullptr;
    QLabel* m_lbTime = nullptr;
    QLineEdit* m_editName_2 = nullptr;
    QLabel* m_lbSpeed = nullptr;
    QLineEdit* m_editSpeed = nullptr;
    QTableWidget* m_tableTrace = nullptr;
    QToolButton* m_btnClear = nullptr;
    QToolButton* m_btnAddPoint_2 = nullptr;
    QToolButton* m_btnDelPoint_2 = nullptr;

    void setupUi(QWidget* form);
};

} // namespace Ui

class CPtzFuncSetWidgetEx : public CTitleDialog {
    Q_OBJECT
public:
    explicit CPtzFuncSetWidgetEx(QWidget* parent);
    ~CPtzFuncSetWidgetEx() override;

    int SetPtzChannel(int wnd, long devId, int channel);
    // Any thread: the reply work is done on the dialog's own (GUI) thread.
    int OnBusReply(const CMD_MSG* request, const CMD_MSG* reply);

    const Ui::CPtzFuncSetWidgetEx& form() const { return *ui; }
    int boundWindow() const { return m_nWndIndex; }
    int selectedPoint() const { return m_nSelectedPoint; }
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
    void slot_OnListSelected(int row, int column);
    void slot_OnTraceValueChanged(int tourNo);

private:
    void HandleReply(const CMD_MSG& request, const CMD_MSG& reply);
    void AddTourRow(int preset, int stay, int speed, int pointIndex);
    void LoadTourPoints(int tourNo);
    void ClearTourTable();
    void RemoveTourRows(int presetNo, int pointIndex);
    void SetTexts();
    void Warn(const QString& text);

    Ui::CPtzFuncSetWidgetEx* ui = nullptr;
    int m_nWndIndex = -1;
    long m_lDevId = 0;
    int m_nChannel = 0;
    int m_nDevFac = 0;
    int m_nSelectedPoint = 0;
    ptzsetup::WarningFn m_warn = ptzsetup::ShowWarningBox;
};
