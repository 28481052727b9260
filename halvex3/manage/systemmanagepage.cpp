/*
 * Builds the system-settings page, fills it from the stored SYSTEM_CONFIG each time it is shown
 * and writes it back when OK is pressed. CSystemManagePageForm::setupUi creates five titled panels
 * (basic, alarm, time checking, storage, other) and the bottom bar. InitUI then moves the panels
 * into a scroll area above that bar and lets each title show or hide its panel. LoadConfig and
 * SaveConfig map widgets to config fields one for one, and SaveConfig also rewrites or removes the
 * per-user autostart entry. The OK handler uses flags kept by the language combo and by SaveConfig
 * to decide whether to offer an application restart or a backup-program restart.
 */
#include "manage/systemmanagepage.h"

#include "base/translatedbox.h"
#include "data/datamanage.h"
#include "logic/mainwindowops.h"
#include "base/globalfunc.h"
#include "base/language.h"
#include "base/widgets/elasticwnd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Translation keys of the five section titles, in the same order as m_titles and m_panels.
constexpr const char* kSectionKeys[5] = {"Sys.Basic Setting", "Sys.Alarm Setting", "Sys.Time Checking",
                                         "Sys.Record Store", "Sys.Other Options"};
// Index d in both day tables stands for bit d + 1 of the isCheck word; bit 0 is the time-check
// enable.
constexpr const char* kDayKeys[7] = {"Sys.Mon.", "Sys.Tue.", "Sys.Wed.", "Sys.Thur.",
                                     "Sys.Fri.", "Sys.Sat.", "Sys.Sun."};
constexpr const char* kDayNames[7] = {"m_btnMonday", "m_btnTuesday", "m_btnWednesday", "m_btnThursday",
                                      "m_btnFriday", "m_btnSaturday", "m_btnSunday"};
// The stored minimum space is 1024 times the spin box value, and LoadConfig divides with
// truncation: a stored 3000 shows as 2, the next save writes 2048, and that difference alone marks
// the backup settings as changed.
constexpr int kMiB = 1024;

// Every widget gets an object name; the scroll area's style sheet selects m_content by its name.
template <class W>
W* Make(QWidget* parent, const char* name)
{
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The value is set after the range, so a start value outside min to max is clamped into it.
QSpinBox* MakeSpin(QWidget* parent, const char* name, int min, int max, int step, int value)
{
    auto* box = Make<QSpinBox>(parent, name);
    box->setRange(min, max);
    box->setSingleStep(step);
    box->setValue(value);
    box->setContextMenuPolicy(Qt::NoContextMenu);
    return box;
}

// Path fields are disabled, so they change only through their browse button; m_edPicName has no
// button and so cannot be edited at all.
QLineEdit* MakePathEdit(QWidget* parent, const char* name)
{
    auto* edit = Make<QLineEdit>(parent, name);
    edit->setEnabled(false);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    return edit;
}

QToolButton* MakeBrowse(QWidget* parent, const char* name)
{
    auto* button = Make<QToolButton>(parent, name);
    button->setText(QStringLiteral("..."));
    return button;
}

// A desktop-entry string value: the escapes of the format's string type.
QString EscapeDesktopString(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// One quoted argument of an Exec line: inside double quotes the characters
// ", `, $ and \ take a backslash, and a literal % is written %%.
QString QuoteExecArgument(const QString& argument)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

} // namespace

void CSystemManagePageForm::setupUi(QWidget* page)
{
    page->setObjectName(QStringLiteral("CSystemManagePage"));
    pageLayout = new QVBoxLayout(page);
    pageLayout->setSpacing(0);
    pageLayout->setContentsMargins(0, 0, 0, 0);

    // Created as a child of the page here; InitUI later moves it into the scroll area.
    m_content = Make<QWidget>(page, "m_content");
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(20, 10, 20, 10);
    contentLayout->setSpacing(6);
    // Titles and panels alternate in the layout, and the stretch after the last pair keeps them at
    // the top when panels are collapsed.
    for (int s = 0; s < 5; ++s) {
        m_titles[s] = new CEladticTitle(m_content);
        m_titles[s]->setObjectName(QStringLiteral("m_title%1").arg(s));
        m_panels[s] = new QWidget(m_content);
        m_panels[s]->setObjectName(QStringLiteral("m_panel%1").arg(s));
        contentLayout->addWidget(m_titles[s]);
        contentLayout->addWidget(m_panels[s]);
    }
    contentLayout->addStretch(1);

    // 1. basic settings
    QWidget* p = m_panels[0];
    auto* basic = new QVBoxLayout(p);
    auto* languageRow = new QHBoxLayout;
    m_lbLanguage = Make<QLabel>(p, "m_lbLanguage");
    m_cmblanguage = Make<QComboBox>(p, "m_cmblanguage");
    m_cmblanguage->setContextMenuPolicy(Qt::NoContextMenu);
    languageRow->addWidget(m_lbLanguage);
    languageRow->addWidget(m_cmblanguage);
    languageRow->addStretch(1);
    basic->addLayout(languageRow);
    m_ckbAutoStart = Make<QCheckBox>(p, "m_ckbAutoStart");
    m_ckAutoLogin = Make<QCheckBox>(p, "m_ckAutoLogin");
    m_ckbRecordePlan = Make<QCheckBox>(p, "m_ckbRecordePlan");
    m_ckbRecoveryPreview = Make<QCheckBox>(p, "m_ckbRecoveryPreview");
    for (QWidget* w : std::initializer_list<QWidget*>{m_ckbAutoStart, m_ckAutoLogin, m_ckbRecordePlan,
                                                      m_ckbRecoveryPreview})
        basic->addWidget(w);

    // 2. alarm settings
    p = m_panels[1];
    auto* alarm = new QGridLayout(p);
    m_ckbAlarmSound = Make<QCheckBox>(p, "m_ckbAlarmSound");
    m_lbSoundPath = Make<QLabel>(p, "m_lbSoundPath");
    m_leAlarmSoundPath = Make<QLineEdit>(p, "m_leAlarmSoundPath");
    m_leAlarmSoundPath->setContextMenuPolicy(Qt::NoContextMenu);
    m_sound_preview = MakeBrowse(p, "m_sound_preview");
    m_ckbAlarmDialog = Make<QCheckBox>(p, "m_ckbAlarmDialog");
    m_lbSplitScreen = Make<QLabel>(p, "m_lbSplitScreen");
    // With step 3 from the minimum 1, a single click reaches the maximum 4.
    m_spbDlgWndCount = MakeSpin(p, "m_spbDlgWndCount", 1, 4, 3, 1);
    m_ckEmap = Make<QCheckBox>(p, "m_ckEmap");
    m_ckbAcceptAll = Make<QCheckBox>(p, "m_ckbAcceptAll");
    alarm->addWidget(m_ckbAlarmSound, 0, 0, 1, 3);
    alarm->addWidget(m_lbSoundPath, 1, 0);
    alarm->addWidget(m_leAlarmSoundPath, 1, 1);
    alarm->addWidget(m_sound_preview, 1, 2);
    alarm->addWidget(m_ckbAlarmDialog, 2, 0);
    alarm->addWidget(m_lbSplitScreen, 2, 1);
    alarm->addWidget(m_spbDlgWndCount, 2, 2);
    alarm->addWidget(m_ckEmap, 3, 0, 1, 3);
    alarm->addWidget(m_ckbAcceptAll, 4, 0, 1, 3);
    // These start disabled; the clicked handlers at the end of setupUi enable them when the
    // alarm-sound or alarm-dialog box is ticked.
    for (QWidget* w : std::initializer_list<QWidget*>{m_lbSoundPath, m_leAlarmSoundPath, m_sound_preview,
                                                      m_lbSplitScreen, m_spbDlgWndCount})
        w->setEnabled(false);

    // 3. time checking
    p = m_panels[2];
    auto* time = new QHBoxLayout(p);
    m_ckbCheckTime = Make<QCheckBox>(p, "m_ckbCheckTime");
    m_lbTimeToCheck = Make<QLabel>(p, "m_lbTimeToCheck");
    m_teTime = Make<QTimeEdit>(p, "m_teTime");
    m_teTime->setDisplayFormat(QStringLiteral("hh:mm"));
    m_teTime->setTime(QTime(0, 0));
    m_teTime->setContextMenuPolicy(Qt::NoContextMenu);
    time->addWidget(m_ckbCheckTime);
    time->addWidget(m_lbTimeToCheck);
    time->addWidget(m_teTime);
    // Day button d is written as bit d + 1 of isCheck, and its enabled state follows
    // m_ckbCheckTime.
    for (int d = 0; d < 7; ++d) {
        m_btnDays[d] = Make<QToolButton>(p, kDayNames[d]);
        m_btnDays[d]->setCheckable(true);
        time->addWidget(m_btnDays[d]);
    }
    time->addStretch(1);
    m_lbTimeToCheck->setEnabled(false);
    m_teTime->setEnabled(false);
    for (QToolButton* b : m_btnDays)
        b->setEnabled(false);

    // 4. recording storage
    p = m_panels[3];
    auto* store = new QGridLayout(p);
    m_lbPicturePath = Make<QLabel>(p, "m_lbPicturePath");
    m_lePicturePath = MakePathEdit(p, "m_lePicturePath");
    m_btnPicturePreview = MakeBrowse(p, "m_btnPicturePreview");
    m_lbPicName = Make<QLabel>(p, "m_lbPicName");
    m_edPicName = MakePathEdit(p, "m_edPicName");
    m_lbHandleRdPath = Make<QLabel>(p, "m_lbHandleRdPath");
    m_leHandleRdPath = MakePathEdit(p, "m_leHandleRdPath");
    m_btnHandlePreview = MakeBrowse(p, "m_btnHandlePreview");
    m_lbRemoteRdPath = Make<QLabel>(p, "m_lbRemoteRdPath");
    m_leRemoteRdPath = MakePathEdit(p, "m_leRemoteRdPath");
    m_btnRomotePreview = MakeBrowse(p, "m_btnRomotePreview");
    m_lbBackupRdPath = Make<QLabel>(p, "m_lbBackupRdPath");
    m_leBackupRdPath = MakePathEdit(p, "m_leBackupRdPath");
    m_btnBackupRd = MakeBrowse(p, "m_btnBackupRd");
    m_lbSnapType = Make<QLabel>(p, "m_lbSnapType");
    // JPEG is the default choice until LoadConfig reads the stored format.
    m_radioJPEG = Make<QRadioButton>(p, "m_radioJPEG");
    m_radioJPEG->setText(QStringLiteral("JPEG"));
    m_radioJPEG->setChecked(true);
    m_radioBMP = Make<QRadioButton>(p, "m_radioBMP");
    m_radioBMP->setText(QStringLiteral("BMP"));
    m_lbMiniLimitSpace = Make<QLabel>(p, "m_lbMiniLimitSpace");
    m_spbMiniLimitSpace = MakeSpin(p, "m_spbMiniLimitSpace", 1, 1000, 1, 1);
    m_lbTotalSpace = Make<QLabel>(p, "m_lbTotalSpace");
    m_lbHandPackInterval = Make<QLabel>(p, "m_lbHandPackInterval");
    m_spbHandPackInterval = MakeSpin(p, "m_spbHandPackInterval", 5, 99, 1, 5);
    m_ckbCover = Make<QCheckBox>(p, "m_ckbCover");
    m_lbTimePackInterval = Make<QLabel>(p, "m_lbTimePackInterval");
    // Starts at 15 with steps of 15, so the arrows move through 5, 20, 35 and so on up to the
    // maximum 60, clamped at the ends.
    m_spTimePackInterval = MakeSpin(p, "m_spTimePackInterval", 5, 60, 15, 15);
    m_ckTimeCover = Make<QCheckBox>(p, "m_ckTimeCover");
    int row = 0;
    // Each call fills one grid row and advances row; a null button leaves column 2 of that row
    // empty.
    auto pathRow = [&](QLabel* label, QLineEdit* edit, QToolButton* button) {
        store->addWidget(label, row, 0);
        store->addWidget(edit, row, 1);
        if (button)
            store->addWidget(button, row, 2);
        ++row;
    };
    pathRow(m_lbPicturePath, m_lePicturePath, m_btnPicturePreview);
    pathRow(m_lbPicName, m_edPicName, nullptr);
    pathRow(m_lbHandleRdPath, m_leHandleRdPath, m_btnHandlePreview);
    pathRow(m_lbRemoteRdPath, m_leRemoteRdPath, m_btnRomotePreview);
    pathRow(m_lbBackupRdPath, m_leBackupRdPath, m_btnBackupRd);
    auto* snap = new QHBoxLayout;
    snap->addWidget(m_radioJPEG);
    snap->addWidget(m_radioBMP);
    snap->addStretch(1);
    store->addWidget(m_lbSnapType, row, 0);
    store->addLayout(snap, row++, 1);
    // Puts the spin box and its companion widget together in column 1, so both stay in one grid
    // cell.
    auto spinRow = [&](QLabel* label, QSpinBox* box, QWidget* beside) {
        auto* line = new QHBoxLayout;
        line->addWidget(box);
        line->addWidget(beside);
        line->addStretch(1);
        store->addWidget(label, row, 0);
        store->addLayout(line, row++, 1);
    };
    spinRow(m_lbMiniLimitSpace, m_spbMiniLimitSpace, m_lbTotalSpace);
    spinRow(m_lbHandPackInterval, m_spbHandPackInterval, m_ckbCover);
    spinRow(m_lbTimePackInterval, m_spTimePackInterval, m_ckTimeCover);

    // 5. other options
    p = m_panels[4];
    auto* other = new QVBoxLayout(p);
    m_grbLogs = Make<QGroupBox>(p, "m_grbLogs");
    auto* logs = new QHBoxLayout(m_grbLogs);
    m_lbAlarmLogSV = Make<QLabel>(m_grbLogs, "m_lbAlarmLogSV");
    m_spbAlarmLogSV = MakeSpin(m_grbLogs, "m_spbAlarmLogSV", 10, 365, 1, 10);
    m_lbSysLogSV = Make<QLabel>(m_grbLogs, "m_lbSysLogSV");
    m_spbSysLogSV = MakeSpin(m_grbLogs, "m_spbSysLogSV", 10, 365, 1, 10);
    for (QWidget* w : std::initializer_list<QWidget*>{m_lbAlarmLogSV, m_spbAlarmLogSV, m_lbSysLogSV, m_spbSysLogSV})
        logs->addWidget(w);
    logs->addStretch(1);
    other->addWidget(m_grbLogs);
    m_grbUserConf = Make<QGroupBox>(p, "m_grbUserConf");
    auto* users = new QGridLayout(m_grbUserConf);
    m_lbUserExport = Make<QLabel>(m_grbUserConf, "m_lbUserExport");
    m_leUserExport = Make<QLineEdit>(m_grbUserConf, "m_leUserExport");
    m_btnUserExport = MakeBrowse(m_grbUserConf, "m_btnUserExport");
    m_lbUserImport = Make<QLabel>(m_grbUserConf, "m_lbUserImport");
    m_leUserImport = Make<QLineEdit>(m_grbUserConf, "m_leUserImport");
    m_btnUserImport = MakeBrowse(m_grbUserConf, "m_btnUserImport");
    users->addWidget(m_lbUserExport, 0, 0);
    users->addWidget(m_leUserExport, 0, 1);
    users->addWidget(m_btnUserExport, 0, 2);
    users->addWidget(m_lbUserImport, 1, 0);
    users->addWidget(m_leUserImport, 1, 1);
    users->addWidget(m_btnUserImport, 1, 2);
    other->addWidget(m_grbUserConf);

    // The bar below the scroll area.
    m_barWidget = Make<QWidget>(page, "m_barWidget");
    auto* bar = new QHBoxLayout(m_barWidget);
    m_lbMaintenance = Make<QLabel>(m_barWidget, "m_lbMaintenance");
    m_btnOK = Make<QToolButton>(m_barWidget, "m_btnOK");
    m_btnRestart = Make<QToolButton>(m_barWidget, "m_btnRestart");
    m_btnOK->setFixedSize(100, 24);
    m_btnRestart->setFixedSize(100, 24);
    bar->addWidget(m_lbMaintenance);
    bar->addStretch(1);
    bar->addWidget(m_btnOK);
    bar->addWidget(m_btnRestart);
    // The bar is added to the page layout now; InitUI later inserts the scroll area at index 0,
    // which places it above the bar.
    pageLayout->addWidget(m_barWidget);

    // The check boxes that open their dependent controls.
    QObject::connect(m_ckbAlarmSound, &QCheckBox::clicked, page, [this](bool on) {
        m_lbSoundPath->setEnabled(on);
        m_leAlarmSoundPath->setEnabled(on);
        m_sound_preview->setEnabled(on);
    });
    QObject::connect(m_ckbAlarmDialog, &QCheckBox::clicked, page, [this](bool on) {
        m_lbSplitScreen->setEnabled(on);
        m_spbDlgWndCount->setEnabled(on);
    });
    QObject::connect(m_ckbCheckTime, &QCheckBox::clicked, page, [this](bool on) {
        m_lbTimeToCheck->setEnabled(on);
        m_teTime->setEnabled(on);
        for (QToolButton* b : m_btnDays)
            b->setEnabled(on);
    });
}

CSystemManagePage::CSystemManagePage(QWidget* parent) : QWidget(parent), m_ui(new CSystemManagePageForm)
{
    // setupUi must run first, because InitUI fills and rearranges the widgets it creates.
    m_ui->setupUi(this);
    InitUI();
    // These widgets are hidden but stay in their layouts, and LoadConfig and SaveConfig still read
    // and write the ones tied to config fields.
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_ui->m_ckbAlarmSound, m_ui->m_lbSoundPath, m_ui->m_leAlarmSoundPath, m_ui->m_sound_preview,
             m_ui->m_lbSplitScreen, m_ui->m_spbDlgWndCount, m_ui->m_lbPicName, m_ui->m_edPicName, m_ui->m_ckbCover,
             m_ui->m_lbTotalSpace, m_ui->m_grbUserConf})
        w->hide();
    // Selections made while the combo was filled are not the operator's.
    m_nLanguageIndex = -1;
    m_bLanguageChanged = false;
    m_bBackupConfigChanged = false;

    connect(m_ui->m_btnOK, &QToolButton::clicked, this, &CSystemManagePage::on_m_btnOK_clicked);
    connect(m_ui->m_btnRestart, &QToolButton::clicked, this, &CSystemManagePage::on_m_btnRestart_clicked);
    connect(m_ui->m_btnPicturePreview, &QToolButton::clicked, this,
            &CSystemManagePage::on_m_btnPicturePreview_clicked);
    connect(m_ui->m_btnHandlePreview, &QToolButton::clicked, this, &CSystemManagePage::on_m_btnHandlePreview_clicked);
    connect(m_ui->m_btnRomotePreview, &QToolButton::clicked, this, &CSystemManagePage::on_m_btnRomotePreview_clicked);
    connect(m_ui->m_btnBackupRd, &QToolButton::clicked, this, &CSystemManagePage::on_m_btnBackupRd_clicked);
    connect(m_ui->m_cmblanguage, &QComboBox::currentIndexChanged, this,
            &CSystemManagePage::on_m_cmblanguage_currentIndexChanged);
    connect(m_ui->m_leHandleRdPath, &QLineEdit::textChanged, this,
            &CSystemManagePage::on_m_leHandleRdPath_textChanged);
    // Progress commands reach the main window only while one exists; otherwise they are dropped.
    connect(this, &CSystemManagePage::sig_sendBackProgressInfo, this, [](int command) {
        if (CMainWindowOps* window = CMainWindowOps::Instance())
            window->SendBackUpProgress(command);
    });
}

CSystemManagePage::~CSystemManagePage()
{
    delete m_ui;
}

void CSystemManagePage::InitUI()
{
    // Items are added in the order of the language list; LoadConfig later picks one by exact name.
    for (const LANGUAGE_INFO& entry : CInitLanguage::GetInstance()->GetLanguageList())
        m_ui->m_cmblanguage->addItem(entry.name);

    m_pScrollArea = new QScrollArea(this);
    m_pScrollArea->setObjectName(QStringLiteral("m_pScrollArea"));
    // widgetResizable lets m_content follow the size of the area, and the area scrolls once the
    // expanded panels need more height.
    m_pScrollArea->setWidgetResizable(true);
    m_pScrollArea->setFrameShape(QFrame::NoFrame);
    m_pScrollArea->setStyleSheet(QStringLiteral("QScrollArea,#m_content{background:rgb(241,242,243);}"));
    m_pScrollArea->setWidget(m_ui->m_content);
    // Index 0 places the area above the bar, and stretch factor 1 gives it all the spare height.
    m_ui->pageLayout->insertWidget(0, m_pScrollArea, 1);

    // Checked before the checked signal is connected to the panels, so this starting state is not
    // passed on; the panels start visible anyway.
    for (CEladticTitle* title : m_ui->m_titles)
        title->setChecked(true);
    SetUIText();
    // Title s shows or hides panel s.
    for (int s = 0; s < 5; ++s)
        connect(m_ui->m_titles[s], &CEladticTitle::checked, m_ui->m_panels[s], &QWidget::setVisible);
}

void CSystemManagePage::SetUIText()
{
    CSystemManagePageForm& f = *m_ui;
    for (int s = 0; s < 5; ++s)
        f.m_titles[s]->setText(Text(kSectionKeys[s]));
    f.m_lbLanguage->setText(Text("Sys.Language:"));
    f.m_ckbAutoStart->setText(Text("Sys.Start with the OS"));
    f.m_ckAutoLogin->setText(Text("Sys.AutoLogin"));
    f.m_ckbRecordePlan->setText(Text("Sys.Start the time record"));
    f.m_ckbRecoveryPreview->setText(Text("Sys.Restore the preview"));
    f.m_ckbAlarmSound->setText(Text("Sys.AlarmSoundEnable"));
    f.m_lbSoundPath->setText(Text("Sys.SoundPath:"));
    f.m_ckbAlarmDialog->setText(Text("Sys.Pop the alarm dialog"));
    f.m_lbSplitScreen->setText(Text("Sys.Split-screen:"));
    f.m_ckEmap->setText(Text("Sys.Pop EmapDialog"));
    f.m_ckbAcceptAll->setText(Text("Sys.Accepte undeployed alarm"));
    f.m_ckbCheckTime->setText(Text("Sys.CheckTimeEnable"));
    f.m_lbTimeToCheck->setText(Text("Sys.TimeToCheck:"));
    for (int d = 0; d < 7; ++d)
        f.m_btnDays[d]->setText(Text(kDayKeys[d]));
    f.m_lbPicturePath->setText(Text("Sys.PicturePath:"));
    f.m_lbPicName->setText(Text("Sys.PictureName rule"));
    f.m_lbHandleRdPath->setText(Text("Sys.HandleRecordingPath:"));
    f.m_lbRemoteRdPath->setText(Text("Sys.RemoteRecordingPath:"));
    f.m_lbBackupRdPath->setText(Text("Sys.BackupRecordingPath:"));
    f.m_lbSnapType->setText(Text("Sys.Snap Pic Type:"));
    f.m_lbMiniLimitSpace->setText(Text("Sys.HandlePathMinLimitSpace:"));
    f.m_lbHandPackInterval->setText(Text("Sys.HandlePackInterval:"));
    f.m_ckbCover->setText(Text("Sys.OverwritedEnable"));
    f.m_lbTimePackInterval->setText(Text("Sys.TimePackInterval:"));
    // Both overwrite boxes use the same translation key.
    f.m_ckTimeCover->setText(Text("Sys.OverwritedEnable"));
    f.m_grbLogs->setTitle(Text("Sys.LogsConfigs"));
    f.m_lbAlarmLogSV->setText(Text("Sys.Alarm Logs Storage time:"));
    f.m_lbSysLogSV->setText(Text("Sys.System Logs Storage time:"));
    f.m_grbUserConf->setTitle(Text("Sys.UserInfoConfigs"));
    f.m_lbUserExport->setText(Text("Sys.User infomation exporting:"));
    f.m_lbUserImport->setText(Text("Sys.User infomation importing:"));
    f.m_lbMaintenance->setText(Text("Sys.System maintenance"));
    f.m_btnOK->setText(Text("Sys.OK"));
    f.m_btnRestart->setText(Text("Sys.Restart"));
}

void CSystemManagePage::showEvent(QShowEvent* event)
{
    // Reloads on every show, so edits not saved with OK are dropped when the page is shown again.
    QWidget::showEvent(event);
    LoadConfig();
}

bool CSystemManagePage::ShowDiskSize(const QString& path)
{
    // Only an existing folder names a file system; a path that is empty or
    // gone says nothing about the disk the recordings would land on.
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        m_ui->m_lbTotalSpace->setText(Text("Sys.No such disk or Directory"));
        return false;
    }
    // Measured on the folder itself: the mount table need not list the file
    // system that holds it (a chroot or container sees its host's).
    uint32_t gb = 0;
    if (!GetDiskFreeSpace(&gb, path.toUtf8().constData(), 0)) {
        m_ui->m_lbTotalSpace->setText(Text("Sys.No such disk or Directory"));
        return false;
    }
    // gb is unsigned and may exceed the range of int, so it is clamped to 1 to INT32_MAX; a
    // measured 0 still leaves the spin box a maximum of 1, which equals its minimum.
    const int bound = int(std::clamp<qint64>(gb, 1, INT32_MAX));
    m_ui->m_spbMiniLimitSpace->setMaximum(bound);
    m_ui->m_lbTotalSpace->setText(QStringLiteral("(%1%2GB)").arg(Text("Sys.Total:")).arg(gb));
    return true;
}

void CSystemManagePage::on_m_leHandleRdPath_textChanged(const QString& path)
{
    // Also runs when LoadConfig or a browse button sets the text, as long as the new text differs
    // from the old.
    ShowDiskSize(path);
}

void CSystemManagePage::LoadConfig()
{
    const SYSTEM_CONFIG config = CDataManage::GetInstance()->GetConfig();
    const STORAGE_CONFIG& s = config.Storage;
    CSystemManagePageForm& f = *m_ui;

    // Exact match only: a stored name that is not in the list leaves both the combo and
    // m_nLanguageIndex as they were.
    const int language = f.m_cmblanguage->findText(config.Language, Qt::MatchExactly);
    if (language >= 0) {
        // m_nLanguageIndex is set before setCurrentIndex, so the currentIndexChanged signal this
        // may emit compares equal and marks no change.
        m_nLanguageIndex = language;
        f.m_cmblanguage->setCurrentIndex(language);
        m_bLanguageChanged = false;
    }

    f.m_ckbAutoStart->setChecked(config.AutoStart);
    f.m_ckAutoLogin->setChecked(config.AutoLogin);
    f.m_ckbRecordePlan->setChecked(config.StartRecordPlan);
    f.m_ckbRecoveryPreview->setChecked(config.RecoverPreview);
    f.m_ckbAlarmSound->setChecked(config.Sound);
    f.m_leAlarmSoundPath->setText(config.SoundFile);
    f.m_leAlarmSoundPath->setEnabled(config.Sound);
    f.m_ckbAlarmDialog->setChecked(config.PopDialog);
    f.m_spbDlgWndCount->setValue(config.WindowsCount);
    f.m_spbDlgWndCount->setEnabled(config.PopDialog);
    f.m_ckbAcceptAll->setChecked(config.AcceptAll);
    f.m_ckEmap->setChecked(config.PopEmap);

    // For example, an isCheck of 5 has bits 0 and 2 set, which means checking is on and only
    // Tuesday is checked.
    const bool checking = config.isCheck & 1;
    f.m_ckbCheckTime->setChecked(checking);
    f.m_lbTimeToCheck->setEnabled(checking);
    f.m_teTime->setEnabled(checking);
    for (int d = 0; d < 7; ++d) {
        f.m_btnDays[d]->setEnabled(checking);
        f.m_btnDays[d]->setChecked(config.isCheck >> (d + 1) & 1);
    }
    f.m_teTime->setTime(config.CheckTime);

    // 0 selects JPEG, and any other value selects BMP.
    if (s.PictureFormat == 0)
        f.m_radioJPEG->setChecked(true);
    else
        f.m_radioBMP->setChecked(true);

    f.m_lePicturePath->setText(s.PicturePath);
    // This setText already runs ShowDiskSize through textChanged when the text differs; the call
    // below measures again and decides the spin box maximum.
    f.m_leHandleRdPath->setText(s.HandleRecordPath);
    f.m_leRemoteRdPath->setText(s.RemoteRecordPath);
    f.m_leBackupRdPath->setText(s.BackupRecordPath);
    if (!ShowDiskSize(s.HandleRecordPath)) {
        // The stored limit must still be shown as it is.
        f.m_spbMiniLimitSpace->setMaximum(std::max(f.m_spbMiniLimitSpace->maximum(), s.MiniLimitSpace / kMiB));
    }
    // Set after the maximum has been settled, so a stored value is not cut down by a stale
    // maximum.
    f.m_spbMiniLimitSpace->setValue(s.MiniLimitSpace / kMiB);
    f.m_spbHandPackInterval->setValue(s.HandlePackInterval);
    f.m_ckbCover->setChecked(s.isCover);
    f.m_spbAlarmLogSV->setValue(config.AlarmLogSaveTime);
    f.m_spbSysLogSV->setValue(config.SystemLogSaveTime);
    f.m_spTimePackInterval->setValue(s.TimePackInterval);
    f.m_ckTimeCover->setChecked(s.isTimeCover);
}

void CSystemManagePage::SaveConfig()
{
    CDataManage* store = CDataManage::GetInstance();
    // Starts from the stored config, so fields that this page does not show keep their values.
    SYSTEM_CONFIG config = store->GetConfig();
    STORAGE_CONFIG& s = config.Storage;
    const CSystemManagePageForm& f = *m_ui;

    // Only a save that changes what the backup program uses asks about it.
    m_bBackupConfigChanged = f.m_leBackupRdPath->text() != s.BackupRecordPath ||
                             f.m_spbMiniLimitSpace->value() * kMiB != s.MiniLimitSpace ||
                             f.m_spTimePackInterval->value() != s.TimePackInterval ||
                             f.m_ckTimeCover->isChecked() != s.isTimeCover;

    // The backup comparison above must run before the storage fields below overwrite s.
    config.Language = f.m_cmblanguage->currentText();
    config.AutoStart = f.m_ckbAutoStart->isChecked();
    config.AutoLogin = f.m_ckAutoLogin->isChecked();
    config.StartRecordPlan = f.m_ckbRecordePlan->isChecked();
    config.RecoverPreview = f.m_ckbRecoveryPreview->isChecked();
    config.Sound = f.m_ckbAlarmSound->isChecked();
    config.SoundFile = f.m_leAlarmSoundPath->text();
    config.PopDialog = f.m_ckbAlarmDialog->isChecked();
    config.WindowsCount = f.m_spbDlgWndCount->value();
    config.AcceptAll = f.m_ckbAcceptAll->isChecked();
    config.PopEmap = f.m_ckEmap->isChecked();
    // Bits above the low eight are carried over, and bits 0 to 7 are rebuilt from the check box
    // and the seven day buttons: enabled with Monday and Sunday gives 1 | 2 | 128 = 131.
    int32_t check = config.isCheck & ~0xFF;
    if (f.m_ckbCheckTime->isChecked())
        check |= 1;
    for (int d = 0; d < 7; ++d)
        if (f.m_btnDays[d]->isChecked())
            check |= 1 << (d + 1);
    config.isCheck = check;
    config.CheckTime = f.m_teTime->time();
    s.PictureFormat = f.m_radioJPEG->isChecked() ? 0 : 1;
    s.PicturePath = f.m_lePicturePath->text();
    s.HandleRecordPath = f.m_leHandleRdPath->text();
    s.RemoteRecordPath = f.m_leRemoteRdPath->text();
    s.BackupRecordPath = f.m_leBackupRdPath->text();
    s.MiniLimitSpace = f.m_spbMiniLimitSpace->value() * kMiB;
    s.HandlePackInterval = f.m_spbHandPackInterval->value();
    s.isCover = f.m_ckbCover->isChecked();
    s.TimePackInterval = f.m_spTimePackInterval->value();
    s.isTimeCover = f.m_ckTimeCover->isChecked();
    config.AlarmLogSaveTime = f.m_spbAlarmLogSV->value();
    config.SystemLogSaveTime = f.m_spbSysLogSV->value();
    // This updates the store only; on_m_btnOK_clicked calls WriteConfig after SaveConfig returns.
    store->SetConfig(config);

    m_bLanguageChanged = false;
    // Later combo changes are compared against the index that was just saved.
    m_nLanguageIndex = f.m_cmblanguage->currentIndex();

    WriteAutoStartEntry(f.m_ckbAutoStart->isChecked());
}

QString CSystemManagePage::AutoStartEntryPath()
{
    // The entry lives in the autostart folder under the user's writable configuration location,
    // which is ~/.config/autostart on a usual Linux setup.
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) +
           QStringLiteral("/autostart/HalvexClient.desktop");
}

QByteArray CSystemManagePage::AutoStartEntry(const QString& programFile)
{
    // Quoted for the Exec field first and then escaped as a string value, the reverse of the order
    // a reader undoes them: a $ in the path becomes \$ and then \\$ in the file.
    const QString exec = EscapeDesktopString(QuoteExecArgument(programFile));
    return (QStringLiteral("[Desktop Entry]\nType=Application\nName=HalvexClient\nExec=") + exec +
            QStringLiteral("\n"))
        .toUtf8();
}

void CSystemManagePage::WriteAutoStartEntry(bool on)
{
    // Like the setting it mirrors, the entry is written or removed on every
    // save; a failure is not reported.
    const QString path = AutoStartEntryPath();
    if (!on) {
        // Removing a file that does not exist changes nothing, and the result is ignored.
        QFile::remove(path);
        return;
    }
    // The autostart folder may not exist yet, so it is created first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the old entry in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(AutoStartEntry(QCoreApplication::applicationFilePath()));
    file.commit();
}

void CSystemManagePage::on_m_cmblanguage_currentIndexChanged(int index)
{
    // Going back to the saved entry clears the flag again.
    m_bLanguageChanged = index != m_nLanguageIndex;
}

void CSystemManagePage::PickDirectory(QLineEdit* edit)
{
    // The dialog starts at the working directory; a cancelled dialog returns an empty string,
    // which leaves the field unchanged.
    const QString dir = QFileDialog::getExistingDirectory(this, Text("Preview Directory"), QDir::currentPath(),
                                                          QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty())
        edit->setText(dir);
}

void CSystemManagePage::on_m_btnPicturePreview_clicked()
{
    PickDirectory(m_ui->m_lePicturePath);
}

void CSystemManagePage::on_m_btnHandlePreview_clicked()
{
    PickDirectory(m_ui->m_leHandleRdPath);
}

void CSystemManagePage::on_m_btnRomotePreview_clicked()
{
    PickDirectory(m_ui->m_leRemoteRdPath);
}

void CSystemManagePage::on_m_btnBackupRd_clicked()
{
    PickDirectory(m_ui->m_leBackupRdPath);
}

void CSystemManagePage::on_m_btnOK_clicked()
{
    QString restartList;
    // Built before SaveConfig, because SaveConfig clears m_bLanguageChanged.
    if (m_bLanguageChanged)
        restartList += QStringLiteral("\n  1.") + Text("Tip.Change language.");
    SaveConfig();
    CDataManage::GetInstance()->WriteConfig();

    bool restarting = false;
    if (!restartList.isEmpty()) {
        // Asked only when some change needs a restart; a refusal keeps the saved settings without
        // restarting.
        if (halvex3::Ask(this, Text("System.Prompt"),
                         Text("Tip.The following change will be in effect after restart application:") + restartList +
                             QStringLiteral("\n") + Text("Tip.Do you want to restart the application?"),
                         QMessageBox::Information)) {
            restarting = true;
            on_m_btnRestart_clicked();
        }
    }
    // A program that is closing asks the backup program to quit anyway.
    if (m_bBackupConfigChanged && !restarting) {
        if (halvex3::AskKeys(this, "System.Prompt",
                             "Tip.If you change the time backup configure,you need to restart the backup progress?"))
            emit sig_sendBackProgressInfo(4);
    }
}

void CSystemManagePage::on_m_btnRestart_clicked()
{
    // Does nothing when no main window exists.
    if (CMainWindowOps* window = CMainWindowOps::Instance())
        window->Restart();
}
