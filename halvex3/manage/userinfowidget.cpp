/*
 * Builds and fills a user card. SetupUi makes the header labels and the device table, the
 * constructor places them in a CElasticWnd as title and body, and SetTexts sets the captions.
 * RefreshInfo redraws everything from m_userInfo and the device store, and m_devices holds one
 * entry per table row, keyed by address. The slots add or drop a single device in both the user
 * record and the table. SaveUserInfo and SaveDeviceRights write userinfo.xml and data.xml into the
 * folder that UserFolderPath gives for the user's name.
 */
#include "manage/userinfowidget.h"

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicename.h"
#include "data/settingslock.h"
#include "data/textfield.h"
#include "data/xmldeviceinfo.h"
#include "manage/userfolders.h"
#include "base/language.h"
#include "base/widgets/elasticwnd.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The map key and the table's address column both come from these bytes, so a row and its map
// entry are matched by the same text.
QByteArray AddressKey(const DEVICE_INFO& info)
{
    const std::string_view text = halvex3::FieldText(info.Adress);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Grey caption label; its text is set later by SetTexts.
QLabel* Caption(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setStyleSheet(QStringLiteral("color:rgb(175, 175, 175)"));
    return label;
}

// Value label that takes the spare width of its grid cell; RefreshInfo sets its text.
QLabel* Value(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

} // namespace

CUserInfoWidget::CUserInfoWidget(bool expanded, QWidget* parent)
    : QFrame(parent), m_expandedByDefault(expanded), m_deviceStore(std::make_shared<XMLDeviceInfo>())
{
    // SetupUi must run first, because the table settings and SetTexts below use the widgets it
    // creates.
    SetupUi();
    m_tableDevice->setColumnCount(3);
    m_tableDevice->setColumnWidth(0, 300);
    m_tableDevice->setColumnWidth(1, 300);
    m_tableDevice->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableDevice->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableDevice->setStyleSheet(QStringLiteral(
        "QTableWidget{alternate-background-color: rgb(223,223,225);background: rgb(239,239,241);}"));
    SetTexts();

    m_panel = new CElasticWnd(this);
    m_panel->setTitleWidget(m_baseInfoWidget);
    m_panel->setWidget(m_tableDevice);
    m_panel->setSpacing(6);
    m_panel->setMargin(0);
    // The panel starts folded; the constructor's flag only becomes the panel's default state.
    m_panel->setExpanded(false);
    m_panel->setDefaultExpanded(expanded);
    layout()->addWidget(m_panel);
    connect(m_panel, &CElasticWnd::sig_activeWidget, this, &CUserInfoWidget::slot_activeWidget);
}

CUserInfoWidget::~CUserInfoWidget() = default;

void CUserInfoWidget::SetupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CUserInfoWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(539, 301);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setStyleSheet(QStringLiteral("QFrame#CUserInfoWidget{border:1px solid rgb(176, 176, 176);border-radius:6px;"
                                 "background:rgb(241, 242, 243);}"));
    auto* vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));

    // Made without a parent: the constructor hands it to the panel as the title widget, and the
    // table below as the body.
    m_baseInfoWidget = new QWidget;
    m_baseInfoWidget->setObjectName(QStringLiteral("m_baseInfoWidget"));
    m_baseInfoWidget->setMinimumHeight(67);
    m_baseInfoWidget->setMaximumHeight(76);
    auto* grid = new QGridLayout(m_baseInfoWidget);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setContentsMargins(0, 0, 0, 0);

    m_lbPicture = new QLabel(m_baseInfoWidget);
    m_lbPicture->setObjectName(QStringLiteral("m_lbPicture"));
    m_lbPicture->setFixedSize(67, 67);
    QFont small = m_lbPicture->font();
    small.setPointSize(8);
    m_lbPicture->setFont(small);
    m_lbPicture->setStyleSheet(QStringLiteral("border:3px solid gray"));
    m_lbUserName1 = Caption(m_baseInfoWidget, "m_lbUserName1");
    m_lbUserName = Value(m_baseInfoWidget, "m_lbUserName");
    m_lbNameType1 = Caption(m_baseInfoWidget, "m_lbNameType1");
    m_lbNameType = Value(m_baseInfoWidget, "m_lbNameType");
    m_lbPower1 = Caption(m_baseInfoWidget, "m_lbPower1");
    m_lbPower = Value(m_baseInfoWidget, "m_lbPower");
    m_lbPower->setMaximumHeight(76);
    m_lbPower->setWordWrap(true);
    m_lbPhone1 = Caption(m_baseInfoWidget, "m_lbPhone1");
    m_lbPhone = Value(m_baseInfoWidget, "m_lbPhone");
    m_lbPhone->setMinimumWidth(65);
    // The picture spans the three rows of column 0; the rights label on row 1 spans columns 2 to 4
    // and wraps within the header's 76-pixel height.
    grid->addWidget(m_lbPicture, 0, 0, 3, 1);
    grid->addWidget(m_lbUserName1, 0, 1);
    grid->addWidget(m_lbUserName, 0, 2);
    grid->addWidget(m_lbNameType1, 0, 3);
    grid->addWidget(m_lbNameType, 0, 4);
    grid->addWidget(m_lbPower1, 1, 1);
    grid->addWidget(m_lbPower, 1, 2, 1, 3);
    grid->addWidget(m_lbPhone1, 2, 1);
    grid->addWidget(m_lbPhone, 2, 2);

    m_tableDevice = new QTableWidget;
    m_tableDevice->setObjectName(QStringLiteral("m_tableDevice"));
    m_tableDevice->setAlternatingRowColors(true);
    m_tableDevice->horizontalHeader()->setStretchLastSection(true);
    m_tableDevice->verticalHeader()->setDefaultSectionSize(22);
}

void CUserInfoWidget::SetTexts()
{
    m_tableDevice->setHorizontalHeaderLabels(
        {Text("User.Device Name"), Text("User.Device Ip"), Text("User.Device Type")});
    m_lbUserName1->setText(Text("User.UserName"));
    m_lbNameType1->setText(Text("User.Type"));
    m_lbPhone1->setText(Text("User.Phone"));
    m_lbPower1->setText(Text("User.Powers"));
}

bool CUserInfoWidget::eventFilter(QObject* watched, QEvent* event)
{
    return QFrame::eventFilter(watched, event);
}

void CUserInfoWidget::SetUserInfo(XMLUserInfo info)
{
    m_userInfo.CopyFrom(&info);
}

// Each set bit among the low eight adds one translated name, in bit order, and higher bits are
// ignored. A separator goes before every name except bit 0's: a comma before bit 4's, a space
// otherwise. Power 0x13 (bits 0, 1, 4) gives the Real Monitor text, then " Playback", then
// ",Device Manage".
QString CUserInfoWidget::RightsText(int power)
{
    static const char* const keys[8] = {"User.Real Monitor", "User.Playback",      "User.PTZCtrl",
                                        "User.BackUp",       "User.Device Manage", "User.Decode Manage",
                                        "User.Alarm Link",   "User.E-map"};
    QString text;
    for (int bit = 0; bit < 8; ++bit) {
        if (!((static_cast<unsigned>(power) >> bit) & 1u))
            continue;
        if (bit > 0)
            text += bit == 4 ? QStringLiteral(",") : QStringLiteral(" ");
        text += Text(keys[bit]);
    }
    return text;
}

QString CUserInfoWidget::PowerText() const
{
    return m_lbPower->text();
}

QString CUserInfoWidget::NameText() const
{
    return m_lbUserName->text();
}

QString CUserInfoWidget::TypeText() const
{
    return m_lbNameType->text();
}

// The table and the map are emptied first, so repeated calls show each device once.
void CUserInfoWidget::RefreshInfo()
{
    m_devices.clear();
    m_tableDevice->setRowCount(0);
    m_lbUserName->setText(FieldString(m_userInfo.UserName));
    m_lbPhone->setText(FieldString(m_userInfo.UserPhone));
    if (m_userInfo.UserType == 0)
        m_lbNameType->setText(Text("User.Normal user"));
    else if (m_userInfo.UserType == 1)
        m_lbNameType->setText(Text("User.System manager"));
    else
        m_lbNameType->clear();
    // An empty picture path keeps the picture already shown. A path that does not load clears it,
    // and a loaded one is stretched to the label's 67x67 size.
    const QString picture = FieldString(m_userInfo.PicturePath);
    if (!picture.isEmpty()) {
        QPixmap pixmap(picture);
        if (pixmap.isNull())
            m_lbPicture->clear();
        else
            m_lbPicture->setPixmap(pixmap.scaled(m_lbPicture->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    m_lbPower->setText(RightsText(m_userInfo.UserPower));

    DEVICE_INFO info{};
    // The walk ends at the first nonzero return; info is reused as the buffer for each record.
    for (int r = m_deviceStore->GetFirstDevice(&info); r == 0; r = m_deviceStore->GetNextDevice(&info))
        AddDeviceRow(info);
}

// The first device seen for an address wins; a later one with the same address adds no row.
void CUserInfoWidget::AddDeviceRow(DEVICE_INFO info)
{
    const QByteArray key = AddressKey(info);
    if (m_devices.contains(key))
        return;
    // The stored copy keeps no tree item pointer.
    info.TreeItem = nullptr;
    m_devices.insert(key, info);
    const int row = m_tableDevice->rowCount();
    m_tableDevice->insertRow(row);
    m_tableDevice->setItem(row, 0, new QTableWidgetItem(DeviceName(info)));
    // Column 1 holds the address text that RemoveDeviceRow matches on.
    m_tableDevice->setItem(row, 1, new QTableWidgetItem(QString::fromUtf8(key)));
    // Type 2 is shown as IPC, 3 as decoder, and every other value as DVR.
    const char* typeKey = info.DevType == 2 ? "Dev.IPC" : info.DevType == 3 ? "Dev.Decoder" : "Dev.DVR";
    m_tableDevice->setItem(row, 2, new QTableWidgetItem(Text(typeKey)));
}

// Only the first row whose address column equals the text is removed, together with the map entry
// under that address's UTF-8 bytes; an unknown address changes nothing.
void CUserInfoWidget::RemoveDeviceRow(const QString& address)
{
    for (int row = 0; row < m_tableDevice->rowCount(); ++row) {
        const QTableWidgetItem* item = m_tableDevice->item(row, 1);
        if (item && item->text() == address) {
            m_tableDevice->removeRow(row);
            m_devices.remove(address.toUtf8());
            return;
        }
    }
}

void CUserInfoWidget::SetExpanded(bool expanded)
{
    m_panel->setExpanded(expanded);
}

bool CUserInfoWidget::IsExpanded() const
{
    return m_panel->isExpanded();
}

QString CUserInfoWidget::FolderPath() const
{
    return halvex3::UserFolderPath(FieldString(m_userInfo.UserName));
}

// Nothing is written when the name gives no folder or the folder cannot be made; a nonzero
// SaveFile result also counts as failure.
bool CUserInfoWidget::SaveUserInfo()
{
    const QString folder = FolderPath();
    if (folder.isEmpty() || !halvex3::MakePrivateDir(folder))
        return false;
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/userinfo.xml"));
    if (m_userInfo.SaveFile(path.constData()) != 0)
        return false;

    // Only a system manager (type 1) is checked, and only while the user root folder exists.
    if (m_userInfo.UserType == 1 && QDir(halvex3::UserRootDir()).exists()) {
        // The remembered password follows a change of this user's password
        // only when this user is the one remembered.
        const QString configPath = halvex3::GlobalConfigPath();
        QSettings config(configPath, QSettings::IniFormat);
        const QString remembered = config.value(QStringLiteral("Login/User")).toString();
        if (config.value(QStringLiteral("Login/RemeberPW")).toBool() &&
            remembered.compare(FieldString(m_userInfo.UserName), Qt::CaseInsensitive) == 0) {
            config.setValue(QStringLiteral("Login/PW"), FieldString(m_userInfo.UserPassword));
            halvex3::PrepareSettingsSave(configPath);
            config.sync();
        }
    }
    return true;
}

// A new user's store is first pointed at data.xml in the user's folder; then the store is emptied
// and refilled from m_devices in ascending address order.
bool CUserInfoWidget::SaveDeviceRights(bool newUser)
{
    if (newUser) {
        const QString folder = FolderPath();
        if (folder.isEmpty())
            return false;
        // Gives the store its file; a new user's folder holds no list yet.
        m_deviceStore->LoadFile(QFile::encodeName(folder + QStringLiteral("/data.xml")).constData());
    }
    m_deviceStore->Clear();
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        DEVICE_INFO copy = it.value();
        // Stops at the first device the store refuses, so the store holds only the devices added
        // before it and nothing is written.
        if (!m_deviceStore->AddDevice(&copy))
            return false;
        // The ID the store assigned is copied back, so ShownDevices reports it.
        it.value().ID = copy.ID;
    }
    // An existing user's store without a file counts as success; a new user's store must have one.
    if (m_deviceStore->Path().empty())
        return !newUser;  // a store without file writes nothing
    return m_deviceStore->SaveFile() == 0;
}

void CUserInfoWidget::LoadDeviceInfo(const QString& path)
{
    m_deviceStore->LoadFile(QFile::encodeName(path).constData());
    RefreshInfo();
}

// The same load as LoadDeviceInfo, without the redraw.
void CUserInfoWidget::SetDeviceFile(const QString& path)
{
    m_deviceStore->LoadFile(QFile::encodeName(path).constData());
}

void CUserInfoWidget::CopyDeviceInfo(std::shared_ptr<XMLDeviceInfo> other)
{
    // The other card's store is shared, not copied; a null pointer gives a fresh store with no
    // file.
    m_deviceStore = other ? std::move(other) : std::make_shared<XMLDeviceInfo>();
    RefreshInfo();
}

void CUserInfoWidget::ReleaseDeviceStore()
{
    m_deviceStore = std::make_shared<XMLDeviceInfo>();
}

void CUserInfoWidget::slot_activeWidget()
{
    emit sig_activeWidger(this);
}

// Removing drops the device from the user record and from the table. Adding takes the device's
// current record from CDataManage by address, and does nothing when the address is unknown or
// already shown.
void CUserInfoWidget::slot_SingleDevice(QString address, bool remove)
{
    const QByteArray utf8 = address.toUtf8();
    if (remove) {
        m_userInfo.DeleteDevice(utf8.constData());
        RemoveDeviceRow(address);
        return;
    }
    if (const auto info = CDataManage::GetInstance()->GetDeviceInfoByAddress(utf8.constData()))
        AddDeviceRow(*info);
}

void CUserInfoWidget::slot_AllDevice(bool, int) {}
