// The TV-wall option panel in the business container's left column: two
// mode buttons (wall editing, decoder-output tours) and a device tree that
// offers decoders in wall-edit mode and encoder channels in tour mode.
#pragma once

#include <QWidget>

class CMyDeviceListModeModel;
class QToolButton;
class QTreeView;

enum EDITMODE { EDITMODE_TVWALL = 0, EDITMODE_TOUR = 1 };

class CTVWallOption : public QWidget {
    Q_OBJECT
public:
    explicit CTVWallOption(QWidget* parent = nullptr);
    ~CTVWallOption() override;

    QToolButton* editModeButton() const { return m_TVWallEditModeBtn; }
    QToolButton* tourModeButton() const { return m_MonitorPlanModeBtn; }
    QTreeView* deviceTree() const { return m_deviceTree; }
    CMyDeviceListModeModel* decoderModel() const { return m_decoderModel; }
    CMyDeviceListModeModel* encoderModel() const { return m_encoderModel; }

public slots:
    void on_m_TVWallEditModeBtn_clicked();
    void on_m_MonitorPlanModeBtn_clicked();

signals:
    void editModeChanged(EDITMODE mode);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QToolButton* m_TVWallEditModeBtn = nullptr;
    QToolButton* m_MonitorPlanModeBtn = nullptr;
    QTreeView* m_deviceTree = nullptr;
    CMyDeviceListModeModel* m_decoderModel = nullptr;
    CMyDeviceListModeModel* m_encoderModel = nullptr;
};
