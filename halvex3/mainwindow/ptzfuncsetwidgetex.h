// The PTZ setup dialog of cameras whose plug-in key is not 2: line-scan
// limits and pattern recording, presets by number and name, and tours built
// point by point. The tour point table (devices with key 4 or 6) shows what
// the data store holds for the chosen tour and follows the replies.
#pragma once

#include "mainwindow/ptzsetupdialog.h"

#include <cstdint>

struct CMD_MSG;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace Ui {

class CPtzFuncSetWidgetEx : public PtzSetupForm {
public:
    QSpinBox* m_spinPoint2 = nullptr;
    QLineEdit* m_editName_2 = nullptr;
    QLineEdit* m_editSpeed = nullptr;

    void setupUi(QWidget* form);
};

} // namespace Ui

class CPtzFuncSetWidgetEx : public CPtzSetupDialog {
    Q_OBJECT
public:
    explicit CPtzFuncSetWidgetEx(QWidget* parent);
    ~CPtzFuncSetWidgetEx() override;

    int SetPtzChannel(int wnd, long devId, int channel);

    const Ui::CPtzFuncSetWidgetEx& form() const { return *ui; }
    int selectedPoint() const { return m_nSelectedPoint; }

public slots:
    void slot_OnBtnAddpoint();
    void slot_OnBtnAddTracepoint();
    void slot_OnBtnDelTracepoint();
    void slot_OnListSelected(int row, int column);

private:
    void HandleReply(const CMD_MSG& request, const CMD_MSG& reply) override;
    void AddTourRow(int preset, int stay, int speed, int pointIndex);
    void LoadTourPoints(int tourNo) override;
    void RemoveTourRows(int presetNo, int pointIndex);
    void SetTexts();

    Ui::CPtzFuncSetWidgetEx* ui = nullptr;
    int m_nDevFac = 0;
    int m_nSelectedPoint = 0;
};
