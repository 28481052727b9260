// The TV-wall page of the business container: the wall layout (CTVWall)
// with Save and Cancel below it in wall-edit mode, and in tour mode the side
// panel that reads, edits and writes the digital channel tour of the decoder
// output whose picture cell was clicked, with its remote-channel editor.
//
// The page's copy of the tours (m_tourList) is filled record by record by
// reads through the configuration controller, which writes the read bytes
// into it on the GUI thread; the page forgets its buffer when it goes. The
// copy holds one decoder at a time: the reads and writes the page waits for
// are kept by their tokens with the output they name, a new decoder's focus
// gives up those of the old one, and an answer the page no longer waits for
// changes nothing.
#pragma once

#include "business/tvwalloption.h"
#include "business/tvwalltourlist.h"
#include "base/treenodeinfo.h"

#include <QModelIndex>
#include <QWidget>

#include <bitset>
#include <cstdint>
#include <map>
#include <utility>

class CMyTreeForChTour;
class CTVWall;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QStackedWidget;
class QToolButton;
class QTreeWidgetItem;

class CTVWallPage : public QWidget {
    Q_OBJECT
public:
    explicit CTVWallPage(QWidget* parent = nullptr);
    ~CTVWallPage() override;

    // Widgets, for the container and tests.
    CTVWall* wall() const { return m_TVWall; }
    QStackedWidget* rightStack() const { return m_rightStack; }
    QWidget* bottomBar() const { return m_bottom; }
    QToolButton* saveButton() const { return m_saveBtn; }
    QToolButton* cancelButton() const { return m_cancelBtn; }
    QToolButton* applyButton() const { return m_applyBtn; }
    QToolButton* tourCancelButton() const { return m_tourCancelBtn; }
    QToolButton* determineButton() const { return m_determineBtn; }
    QToolButton* remoteCancelButton() const { return m_remoteCancelBtn; }
    QLabel* targetLabel() const { return m_lbtagetChannel; }
    QToolButton* enableSwitch() const { return m_checkable; }
    QComboBox* decodePolicyBox() const { return m_cbDecodePolicy; }
    QComboBox* avDecodeBox() const { return m_cbAVDecode; }
    QComboBox* linkModeBox() const { return m_cbLinkMode; }
    QLineEdit* cfgNumEdit() const { return m_leCfgNum; }
    QLabel* cfgNumLabel() const { return m_lbCfgNum; }
    QSpinBox* stayTimeBox() const { return m_spStayTime; }
    QLabel* stayTimeLabel() const { return m_lbStayTime; }
    CMyTreeForChTour* channelList() const { return m_treeChannelList; }
    QLineEdit* cfgNameEdit() const { return m_leCfgName; }
    QComboBox* devTypeBox() const { return m_cbDevType; }
    QComboBox* remoteDeviceBox() const { return m_cbRmDev; }
    QLineEdit* ipEdit() const { return m_leIP; }
    QLineEdit* portEdit() const { return m_lePort; }
    QComboBox* remoteChannelBox() const { return m_cbRmChannel; }
    QComboBox* streamTypeBox() const { return m_cbStreamType; }
    QComboBox* protocolBox() const { return m_cbProtocol; }
    QLineEdit* presetEdit() const { return m_lePreset; }
    QToolButton* presetSwitch() const { return m_presetEnable; }
    QLineEdit* userNameEdit() const { return m_leUserName; }
    QLineEdit* passwordEdit() const { return m_lePassword; }
    QWidget* settingsPanel() const { return m_stackPage1; }

    const DIGI_CH_TOUR_LIST& tourList() const { return m_tourList; }
    DIGI_CH_TOUR_LIST& tourList() { return m_tourList; }
    int currentDecoder() const { return m_curDecoderId; }
    int currentOutput() const { return m_curOutput; }
    int currentEntry() const { return m_curEntry; }

    // The file the page loads and saves.
    static QString WallFilePath();

public slots:
    void changeEditMode(EDITMODE mode);
    void changeFocusedChannel(int decoderId, int output);
    void on_m_cancelBtn_clicked();
    void onLinkModeChanged(int index);
    void updateDigiChTour(bool ok, int token);
    void deviceLogined(long devId);
    void digiChTourCfgSeted(bool ok, int token);
    void refreshDecodeScreenDiv(ulong decoderId);
    void onDropEvent(TREE_NODE_INFO node);
    void OnTreeItemClicked(QTreeWidgetItem* item, int column);
    void onRomoteChannelModeUI(const QModelIndex& index);
    void onRomoteDeviceSelected(int index);
    void screenNumChanged(uint32_t decoderId, int count);
    void on_m_saveBtn_clicked();
    void on_m_applyBtn_clicked();
    void on_m_tourCancelBtn_clicked();
    void on_m_determineBtn_clicked();
    void on_m_remoteCancelBtn_clicked();

signals:
    void updateDecorderSetting();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildForm();
    void FillChoiceLists();
    void RetranslateUi();
    void ResetSettings();
    size_t Output() const;
    // Reads output `output` of the focused decoder into the copy.
    void ReadOutput(int output);
    // Gives up what was asked of the decoder whose outputs the copy holds.
    void ForgetDecoder();
    // "Device:<name> Channel<n>" for a decoder output.
    static QString TargetText(int decoderId, int output);

    QStackedWidget* m_rightStack = nullptr;
    QWidget* m_stackPage1 = nullptr;
    QWidget* m_stackPage2 = nullptr;
    QWidget* m_bottom = nullptr;
    CTVWall* m_TVWall = nullptr;
    QToolButton* m_saveBtn = nullptr;
    QToolButton* m_cancelBtn = nullptr;
    // Side panel page 0.
    QLabel* m_lbtagetChannel = nullptr;
    QLabel* m_lbEnable = nullptr;
    QToolButton* m_checkable = nullptr;
    QLabel* m_lbDecodePolicy = nullptr;
    QComboBox* m_cbDecodePolicy = nullptr;
    QLabel* m_lbAVDecode = nullptr;
    QComboBox* m_cbAVDecode = nullptr;
    QLabel* m_lbLinkMode = nullptr;
    QComboBox* m_cbLinkMode = nullptr;
    QLabel* m_lbCfgNum = nullptr;
    QLineEdit* m_leCfgNum = nullptr;
    QLabel* m_lbStayTime = nullptr;
    QSpinBox* m_spStayTime = nullptr;
    QLabel* m_lbChannelList = nullptr;
    CMyTreeForChTour* m_treeChannelList = nullptr;
    QToolButton* m_applyBtn = nullptr;
    QToolButton* m_tourCancelBtn = nullptr;
    // Side panel page 1.
    QLabel* m_lbRemotCfg = nullptr;
    QLabel* m_lbCfgName = nullptr;
    QLineEdit* m_leCfgName = nullptr;
    QLabel* m_lbDevType = nullptr;
    QComboBox* m_cbDevType = nullptr;
    QLabel* m_lbRmDev = nullptr;
    QComboBox* m_cbRmDev = nullptr;
    QLabel* m_lbIP = nullptr;
    QLineEdit* m_leIP = nullptr;
    QLabel* m_lbPort = nullptr;
    QLineEdit* m_lePort = nullptr;
    QLabel* m_lbRmChannel = nullptr;
    QComboBox* m_cbRmChannel = nullptr;
    QLabel* m_lbStreamType = nullptr;
    QComboBox* m_cbStreamType = nullptr;
    QLabel* m_lbProtocol = nullptr;
    QComboBox* m_cbProtocol = nullptr;
    QLabel* m_lbPreset = nullptr;
    QLineEdit* m_lePreset = nullptr;
    QToolButton* m_presetEnable = nullptr;
    QLabel* m_lbUserName = nullptr;
    QLineEdit* m_leUserName = nullptr;
    QLabel* m_lbPassword = nullptr;
    QLineEdit* m_lePassword = nullptr;
    QToolButton* m_determineBtn = nullptr;
    QToolButton* m_remoteCancelBtn = nullptr;

    DIGI_CH_TOUR_LIST m_tourList;
    // Reads under way into the copy: token -> output.
    std::map<int, int> m_reads;
    // Writes under way: token -> the decoder and output written.
    std::map<int, std::pair<int, int>> m_writes;
    // The outputs whose records in the copy were read from m_curDecoderId.
    std::bitset<DIGI_CH_TOUR_LIST::kOutputs> m_outputsRead;
    int m_curDecoderId = -1;
    int m_curOutput = 0;
    int m_curEntry = -1;
};
