// CSystemManagePage: the client's settings in five foldable sections (basic,
// alarm, time checking, recording storage, other options) with OK and Restart
// below. Every showing loads the data store's settings record into the
// controls; OK copies them back, has the store write both Config.ini files,
// writes or removes the start-with-the-desktop entry, and then asks whether
// to restart the program (after a language change) and whether to restart
// the backup program (after a change of the settings it uses).
//
// Threads: GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

class CEladticTitle;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollArea;
class QShowEvent;
class QSpinBox;
class QTimeEdit;
class QToolButton;
class QVBoxLayout;

// The controls of the page, by their object names.
struct CSystemManagePageForm {
    QVBoxLayout* pageLayout = nullptr;
    QWidget* m_content = nullptr;  // the five sections, inside the scroll area
    CEladticTitle* m_titles[5] = {};
    QWidget* m_panels[5] = {};

    QLabel* m_lbLanguage = nullptr;
    QComboBox* m_cmblanguage = nullptr;
    QCheckBox* m_ckbAutoStart = nullptr;
    QCheckBox* m_ckAutoLogin = nullptr;
    QCheckBox* m_ckbRecordePlan = nullptr;
    QCheckBox* m_ckbRecoveryPreview = nullptr;

    QCheckBox* m_ckbAlarmSound = nullptr;
    QLabel* m_lbSoundPath = nullptr;
    QLineEdit* m_leAlarmSoundPath = nullptr;
    QToolButton* m_sound_preview = nullptr;
    QCheckBox* m_ckbAlarmDialog = nullptr;
    QLabel* m_lbSplitScreen = nullptr;
    QSpinBox* m_spbDlgWndCount = nullptr;
    QCheckBox* m_ckEmap = nullptr;
    QCheckBox* m_ckbAcceptAll = nullptr;

    QCheckBox* m_ckbCheckTime = nullptr;
    QLabel* m_lbTimeToCheck = nullptr;
    QTimeEdit* m_teTime = nullptr;
    QToolButton* m_btnDays[7] = {};  // m_btnMonday .. m_btnSunday

    QLabel* m_lbPicturePath = nullptr;
    QLineEdit* m_lePicturePath = nullptr;
    QToolButton* m_btnPicturePreview = nullptr;
    QLabel* m_lbPicName = nullptr;
    QLineEdit* m_edPicName = nullptr;
    QLabel* m_lbHandleRdPath = nullptr;
    QLineEdit* m_leHandleRdPath = nullptr;
    QToolButton* m_btnHandlePreview = nullptr;
    QLabel* m_lbRemoteRdPath = nullptr;
    QLineEdit* m_leRemoteRdPath = nullptr;
    QToolButton* m_btnRomotePreview = nullptr;
    QLabel* m_lbBackupRdPath = nullptr;
    QLineEdit* m_leBackupRdPath = nullptr;
    QToolButton* m_btnBackupRd = nullptr;
    QLabel* m_lbSnapType = nullptr;
    QRadioButton* m_radioJPEG = nullptr;
    QRadioButton* m_radioBMP = nullptr;
    QLabel* m_lbMiniLimitSpace = nullptr;
    QSpinBox* m_spbMiniLimitSpace = nullptr;
    QLabel* m_lbTotalSpace = nullptr;
    QLabel* m_lbHandPackInterval = nullptr;
    QSpinBox* m_spbHandPackInterval = nullptr;
    QCheckBox* m_ckbCover = nullptr;
    QLabel* m_lbTimePackInterval = nullptr;
    QSpinBox* m_spTimePackInterval = nullptr;
    QCheckBox* m_ckTimeCover = nullptr;

    QGroupBox* m_grbLogs = nullptr;
    QLabel* m_lbAlarmLogSV = nullptr;
    QSpinBox* m_spbAlarmLogSV = nullptr;
    QLabel* m_lbSysLogSV = nullptr;
    QSpinBox* m_spbSysLogSV = nullptr;
    QGroupBox* m_grbUserConf = nullptr;
    QLabel* m_lbUserExport = nullptr;
    QLineEdit* m_leUserExport = nullptr;
    QToolButton* m_btnUserExport = nullptr;
    QLabel* m_lbUserImport = nullptr;
    QLineEdit* m_leUserImport = nullptr;
    QToolButton* m_btnUserImport = nullptr;

    QWidget* m_barWidget = nullptr;
    QLabel* m_lbMaintenance = nullptr;
    QToolButton* m_btnOK = nullptr;
    QToolButton* m_btnRestart = nullptr;

    void setupUi(QWidget* page);
};

class CSystemManagePage : public QWidget {
    Q_OBJECT
public:
    explicit CSystemManagePage(QWidget* parent = nullptr);
    ~CSystemManagePage() override;

    // Where the start-with-the-desktop entry lives:
    // <XDG config folder>/autostart/HalvexClient.desktop.
    static QString AutoStartEntryPath();
    // The entry's text for a program file: a desktop entry whose Exec line
    // names the program, quoted.
    static QByteArray AutoStartEntry(const QString& programFile);

    const CSystemManagePageForm* Form() const { return m_ui; }
    QScrollArea* ScrollArea() const { return m_pScrollArea; }
    int SavedLanguageIndex() const { return m_nLanguageIndex; }
    bool LanguageChanged() const { return m_bLanguageChanged; }
    bool BackupConfigChanged() const { return m_bBackupConfigChanged; }

signals:
    void sig_sendBackProgressInfo(int code);

public slots:
    void on_m_btnOK_clicked();
    void on_m_cmblanguage_currentIndexChanged(int index);
    void on_m_btnPicturePreview_clicked();
    void on_m_btnHandlePreview_clicked();
    void on_m_btnRomotePreview_clicked();
    void on_m_btnBackupRd_clicked();
    void on_m_btnRestart_clicked();
    void on_m_leHandleRdPath_textChanged(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void InitUI();
    void SetUIText();
    void LoadConfig();
    void SaveConfig();
    // Bound of the minimum-free-space box from the file system of `path`;
    // false when it cannot be measured.
    bool ShowDiskSize(const QString& path);
    void PickDirectory(QLineEdit* edit);
    void WriteAutoStartEntry(bool on);

    CSystemManagePageForm* m_ui = nullptr;
    QScrollArea* m_pScrollArea = nullptr;
    int m_nLanguageIndex = -1;
    bool m_bLanguageChanged = false;
    bool m_bBackupConfigChanged = false;
};
