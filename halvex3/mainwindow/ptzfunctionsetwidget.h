// The PTZ function setup dialog of cameras whose plug-in key is 2: line-scan
// limits and pattern recording, the channel's presets and its cruise tours.
// It keeps no PTZ data of its own: the tables show what the data store holds,
// every change is a request on the bus, and the replies bring the tables up
// to date.
#pragma once

#include "mainwindow/ptzsetupdialog.h"

#include <cstdint>

struct CMD_MSG;
struct PTZ_POINT;
class QComboBox;
class QSpinBox;
class QTableWidget;
class QWidget;

namespace Ui {

class CPtzFunctionSetWidget : public PtzSetupForm {
public:
    QWidget* m_widgetScan = nullptr;
    QWidget* m_widgetPreset = nullptr;
    QSpinBox* m_spinSpeed = nullptr;
    QSpinBox* m_spinTime = nullptr;
    QTableWidget* m_tablePoint = nullptr;
    QWidget* m_widgetTrace = nullptr;
    QComboBox* m_cmbPointNum = nullptr;

    void setupUi(QWidget* form);
};

} // namespace Ui

class CPtzFunctionSetWidget : public CPtzSetupDialog {
    Q_OBJECT
public:
    explicit CPtzFunctionSetWidget(QWidget* parent);
    ~CPtzFunctionSetWidget() override;

    // Binds the dialog to live window slot `wnd` and its camera and loads the
    // tables from the data store, asking the device for what it lacks.
    int SetPtzChannel(int wnd, long devId, int channel);

    const Ui::CPtzFunctionSetWidget& form() const { return *ui; }

public slots:
    void slot_OnBtnAddpoint();
    void slot_OnBtnAddTracepoint();
    void slot_OnBtnDelTracepoint();
    void slot_OnTablePointListSel(int row, int column);
    void slot_OnBtnPreset();
    void slot_OnBtnTour();

private:
    void HandleReply(const CMD_MSG& request, const CMD_MSG& reply) override;
    void LoadPresetList(long devId, int channel);
    void SetPresetRow(PTZ_POINT point);
    void RemovePresetRow(int preset);
    void LoadTourPoints(int tourNo) override;
    void AddTourRow(PTZ_POINT point);
    void RemoveTourRows(int preset, int index);
    void ClearPresetTable();
    void ClearPresetCombo();
    void ShowPage(bool presetPage);
    void SetTexts();

    Ui::CPtzFunctionSetWidget* ui = nullptr;
};
