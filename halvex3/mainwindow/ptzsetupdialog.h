// What the two PTZ setup dialogs share: the controls both forms have, under
// the same object names, and the dialog around them: the window slot and
// camera it is bound to, the line-scan and pattern buttons, deleting a
// preset, clearing a tour and the warnings.
#pragma once

#include "mainwindow/ptzsetupcommon.h"
#include "base/dialogbase.h"

struct CMD_MSG;
class CEladticTitle;
class QByteArray;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableWidget;
class QToolButton;
class QWidget;

namespace Ui {

struct PtzSetupForm {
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
    QLabel* m_lbSpeed = nullptr;
    QLabel* m_lbTime = nullptr;
    CEladticTitle* m_lbTour = nullptr;
    QLabel* m_lbTraceNm = nullptr;
    QSpinBox* m_spinTrace = nullptr;
    QLabel* m_lbPointNum2 = nullptr;
    QToolButton* m_btnClear = nullptr;
    QToolButton* m_btnAddPoint_2 = nullptr;
    QToolButton* m_btnDelPoint_2 = nullptr;
    QTableWidget* m_tableTrace = nullptr;

protected:
    // The line-scan and pattern labels and buttons, in `parent`; where they
    // stand is the form's own.
    void CreateScanControls(QWidget* parent);
    // The preset number and name with their labels, and the add button.
    void CreatePresetControls(QWidget* parent);
    // The tour number with its label, and the label of the tour's point.
    void CreateTourControls(QWidget* parent);
    // The clear, add and delete buttons of a tour, in a row that ends in a
    // stretch.
    QHBoxLayout* CreateTourButtons(QWidget* parent);
};

} // namespace Ui

class CPtzSetupDialog : public CTitleDialog {
    Q_OBJECT
public:
    int boundWindow() const { return m_nWndIndex; }
    long boundDevice() const { return m_lDevId; }
    int boundChannel() const { return m_nChannel; }
    // Any thread: the reply work is done on the dialog's own (GUI) thread.
    int OnBusReply(const CMD_MSG* request, const CMD_MSG* reply);

signals:
    void sig_btnClicked(int command, int value);

public slots:
    void slot_OnbtnSetLeft();
    void slot_OnBtnSetRight();
    void slot_OnBtnStartSet();
    void slot_OnBtnStopSet();
    void slot_OnBtnDelpoint();
    void slot_OnBtnClearTrace();
    void slot_OnTraceValueChanged(int tourNo);

protected:
    explicit CPtzSetupDialog(QWidget* parent);

    // Sets up the shared controls of `form` (made by now): bold strip title,
    // the ranges of the preset and tour numbers, their texts, and the
    // buttons whose slots are the ones above.
    void SetUpShared(Ui::PtzSetupForm* form);
    void SetSharedTexts();
    void Warn(const QString& text);
    // The preset name to send (its number when empty), or false (with a
    // warning) when it is too long.
    bool NameToSend(QByteArray* out);
    // The request adding a point to the chosen tour, with the tour's number;
    // false when the window is not live or the tour is full (with a warning).
    bool NewTourPointRequest(CMD_MSG* request);
    // True for a successful reply to a request this dialog made for its
    // window and camera.
    bool IsOwnReply(const CMD_MSG& request, const CMD_MSG& reply) const;
    void ClearTourTable();
    // A table cell read as a number, 0 when it is missing or none.
    static int CellNumber(const QTableWidget* table, int row, int column);

    virtual void HandleReply(const CMD_MSG& request, const CMD_MSG& reply) = 0;
    // Shows the points of tour `tourNo` of the bound channel.
    virtual void LoadTourPoints(int tourNo) = 0;

    int m_nWndIndex = -1;
    long m_lDevId = 0;
    int m_nChannel = 0;

private:
    Ui::PtzSetupForm* m_form = nullptr;
};
