/*
 * Builds the device page's widgets in code and runs its list-and-form workflow. SetPageType picks
 * what the table shows (encoders, decoders or search results) and which buttons and form are
 * visible. Clicking a list row stores the device id in m_lCurDevId and copies the stored record
 * into the form. Add and Modify open the form and set m_nEditMode, which Save (slot_Onreset) reads
 * to choose between adding and modifying. Save checks the form, builds a DEVICE_INFO, hands it to
 * the main window operations, posts an operation-log notice and reloads the list.
 */
#include "manage/deviceaddpage.h"

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicename.h"
#include "data/textfield.h"
#include "logic/busmsg.h"
#include "logic/ddnslookup.h"
#include "logic/runtimeregistry.h"
#include "logic/mainwindowops.h"
#include "base/language.h"
#include "base/translatedbox.h"
#include "logic/operationnotice.h"

#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

namespace {

// The widths and header keys below are indexed by column and must keep this count.
constexpr int kColumnCount = 6;
constexpr int kColumnWidths[kColumnCount] = {150, 70, 70, 200, 95, 190};
constexpr const char* kColumnKeys[kColumnCount] = {
    "Dev.Device Name",      "Dev.Device Model", "Dev.Device Type", "Dev.Device Domain/IP",
    "Dev.Device Port",      "Dev.Device MACSerial",
};
// Port the form resets to for address logins, new devices and most model choices.
constexpr const char* kDefaultPort = "34567";
constexpr const char* kTitleManage = "Dev.Dev manage";
constexpr const char* kTitlePrompt = "System.Prompt";

// Bytes a text may take in a record field of N bytes: one is the terminator.
template <size_t N>
constexpr int FieldRoom(const char (&)[N])
{
    // Example: for a char[32] field this gives 31, so CheckForm refuses a UTF-8 text of 32 bytes
    // or more.
    return int(N) - 1;
}

// Translation key of a type's table text; any type other than 2, 3 or 4, including 0 and 1, shows
// as DVR.
const char* TypeKey(int type)
{
    switch (type) {
    case 2: return "Dev.IPC";
    case 3: return "Dev.NVR";
    case 4: return "Dev.HVR";
    default: return "Dev.DVR";
    }
}

// The length limit here counts characters, while CheckForm separately compares the UTF-8 byte size
// with the record field.
QLineEdit* MakeEdit(QWidget* parent, const char* name, int maxLength)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(maxLength);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    return edit;
}

QComboBox* MakeCombo(QWidget* parent, const char* name)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setMinimumWidth(83);
    combo->setContextMenuPolicy(Qt::NoContextMenu);
    return combo;
}

QLabel* MakeLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// All bottom-row buttons get the same fixed size, whatever the length of their translated caption.
QToolButton* MakeButton(QWidget* parent, const char* name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(100, 24);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

} // namespace

// Every widget is created as a child of page, so Qt's parent ownership deletes it with the page;
// the struct only keeps pointers. Object names must match the #ids used in the style sheet below.
void CDeviceAddPageForm::setupUi(QWidget* page)
{
    page->setObjectName(QStringLiteral("CDeviceAddPage"));
    page->resize(793, 572);
    page->setStyleSheet(QStringLiteral(
        "QLineEdit{border:1px solid #A0A0A0;border-radius:3px;"
        "background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #F4F4F4,stop:1 #FFFFFF);}"
        "QComboBox{min-height:20px;}"
        "#m_devInfoWidget{background:rgb(241,242,243);}"
        "#m_btnWidget{border-top:1px solid #CCCCCC;}"));
    // Three stacked parts: the table takes all spare height (stretch 1), while the form and the
    // button row keep their natural height.
    mainLayout = new QVBoxLayout(page);
    mainLayout->setSpacing(0);
    mainLayout->setContentsMargins(0, 0, 0, 0);

    m_tableWidget = new QTableWidget(page);
    m_tableWidget->setObjectName(QStringLiteral("m_tableWidget"));
    mainLayout->addWidget(m_tableWidget, 1);

    m_devInfoWidget = new QWidget(page);
    m_devInfoWidget->setObjectName(QStringLiteral("m_devInfoWidget"));
    m_devInfoWidget->setAttribute(Qt::WA_StyledBackground, true);
    formLayout = new QGridLayout(m_devInfoWidget);
    formLayout->setSpacing(8);
    formLayout->setContentsMargins(15, 5, 15, 5);
    QWidget* f = m_devInfoWidget;
    labeldevname = MakeLabel(f, "labeldevname");
    m_devName = MakeEdit(f, "m_devName", 16);
    labelmodel = MakeLabel(f, "labelmodel");
    m_cmbDevModel = MakeCombo(f, "m_cmbDevModel");
    labeldevtype = MakeLabel(f, "labeldevtype");
    m_cmbDevType = MakeCombo(f, "m_cmbDevType");
    labeldevlogintype = MakeLabel(f, "labeldevlogintype");
    m_cmbLoginType = MakeCombo(f, "m_cmbLoginType");
    labemac_serial = MakeLabel(f, "labemac_serial");
    m_macAdd = MakeEdit(f, "m_macAdd", 32);
    labeldevip = MakeLabel(f, "labeldevip");
    m_devIp = MakeEdit(f, "m_devIp", 64);
    labeldevport = MakeLabel(f, "labeldevport");
    m_devPort = MakeEdit(f, "m_devPort", 10);
    labeldevusername = MakeLabel(f, "labeldevusername");
    m_userName = MakeEdit(f, "m_userName", 64);
    labeldevpwd = MakeLabel(f, "labeldevpwd");
    m_passWord = MakeEdit(f, "m_passWord", 64);
    m_passWord->setEchoMode(QLineEdit::Password);

    // Each row holds a label in column 0 with its field in column 1, and a label in column 3 with
    // its field in column 4. The name field spans columns 1 to 3 of row 0, and column 2 only
    // separates the two halves.
    formLayout->addWidget(labeldevname, 0, 0);
    formLayout->addWidget(m_devName, 0, 1, 1, 3);
    formLayout->addWidget(labelmodel, 1, 0);
    formLayout->addWidget(m_cmbDevModel, 1, 1);
    formLayout->addWidget(labeldevtype, 1, 3);
    formLayout->addWidget(m_cmbDevType, 1, 4);
    formLayout->addWidget(labeldevlogintype, 2, 0);
    formLayout->addWidget(m_cmbLoginType, 2, 1);
    formLayout->addWidget(labemac_serial, 2, 3);
    formLayout->addWidget(m_macAdd, 2, 4);
    formLayout->addWidget(labeldevip, 3, 0);
    formLayout->addWidget(m_devIp, 3, 1);
    formLayout->addWidget(labeldevport, 3, 3);
    formLayout->addWidget(m_devPort, 3, 4);
    formLayout->addWidget(labeldevusername, 4, 0);
    formLayout->addWidget(m_userName, 4, 1);
    formLayout->addWidget(labeldevpwd, 4, 3);
    formLayout->addWidget(m_passWord, 4, 4);
    mainLayout->addWidget(m_devInfoWidget);

    m_btnWidget = new QWidget(page);
    m_btnWidget->setObjectName(QStringLiteral("m_btnWidget"));
    m_btnWidget->setAttribute(Qt::WA_StyledBackground, true);
    m_btnWidget->setMinimumHeight(36);
    buttonLayout = new QHBoxLayout(m_btnWidget);
    buttonLayout->setSpacing(5);
    // The leading stretch pushes the buttons to the right end of the row.
    buttonLayout->addStretch(1);
    m_btnsearch = MakeButton(m_btnWidget, "m_btnsearch");
    m_btnAdd = MakeButton(m_btnWidget, "m_btnAdd");
    m_btnEdit = MakeButton(m_btnWidget, "m_btnEdit");
    m_btnDel = MakeButton(m_btnWidget, "m_btnDel");
    m_btnReset = MakeButton(m_btnWidget, "m_btnReset");
    for (QToolButton* b : {m_btnsearch, m_btnAdd, m_btnEdit, m_btnDel, m_btnReset})
        buttonLayout->addWidget(b);
    mainLayout->addWidget(m_btnWidget);
}

// SetEditEnabled runs before InitWidget fills the login combo, so its index is still -1 and the
// MAC field stays disabled.
CDeviceAddPage::CDeviceAddPage(QWidget* parent) : QWidget(parent), m_ui(new CDeviceAddPageForm)
{
    m_ui->setupUi(this);
    m_nEditMode = ModeNone;
    SetEditEnabled(false, false);
    m_pSearchTimer = nullptr;
    InitWidget();
    m_lCurDevId = 0;

    // The slots are connected only after InitWidget has filled the combos, so the index changes
    // made while filling them do not reach slot_OnChangeLoginType.
    connect(m_ui->m_btnAdd, &QToolButton::clicked, this, &CDeviceAddPage::slot_Onadd);
    connect(m_ui->m_btnDel, &QToolButton::clicked, this, &CDeviceAddPage::slot_Ondel);
    connect(m_ui->m_btnEdit, &QToolButton::clicked, this, &CDeviceAddPage::slot_Onedit);
    connect(m_ui->m_btnReset, &QToolButton::clicked, this, &CDeviceAddPage::slot_Onreset);
    connect(m_ui->m_btnsearch, &QToolButton::clicked, this, &CDeviceAddPage::slot_Onsearch);
    // activated fires only on a user choice, so ShowDeviceInfo setting the model from a stored
    // record does not reset port and password.
    connect(m_ui->m_cmbDevModel, &QComboBox::activated, this, &CDeviceAddPage::slot_onCmbDevModel);
    connect(m_ui->m_tableWidget, &QTableWidget::cellClicked, this, &CDeviceAddPage::slot_OnListSelected);
    // currentIndexChanged also fires on changes made in code, so slot_Onadd and ShowDeviceInfo
    // rearrange the form through this slot when they switch the login type.
    connect(m_ui->m_cmbLoginType, &QComboBox::currentIndexChanged, this, &CDeviceAddPage::slot_OnChangeLoginType);
}

CDeviceAddPage::~CDeviceAddPage()
{
    // Only the pointer struct is freed; the widgets belong to the page as their parent.
    delete m_ui;
}

void CDeviceAddPage::PostOperateNotice(const QString& prefixKey, const QString& detail, int64_t when)
{
    // The prefix key is translated and the detail is appended untranslated; when is passed on
    // unchanged.
    halvex3::PostOperationNotice(Text(prefixKey) + detail, when);
}

void CDeviceAddPage::InitWidget()
{
    m_ui->m_devIp->clear();
    m_ui->m_devName->clear();
    m_ui->m_userName->clear();
    m_ui->m_passWord->clear();
    m_ui->m_devPort->clear();

    QTableWidget* table = m_ui->m_tableWidget;
    // setRowCount(0) drops any rows. The columns get fixed widths, and the last one stretches to
    // the table's edge.
    table->setColumnCount(kColumnCount);
    table->setRowCount(0);
    for (int c = 0; c < kColumnCount; ++c)
        table->setColumnWidth(c, kColumnWidths[c]);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFocusPolicy(Qt::NoFocus);
    table->setAlternatingRowColors(true);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setMinimumSectionSize(27);
    table->horizontalHeader()->setHighlightSections(false);
    table->verticalHeader()->setDefaultSectionSize(25);
    table->setStyleSheet(QStringLiteral("QTableWidget{border:1px solid #CCCCCC;alternate-background-color: "
                                        "rgb(223,223,225);background: rgb(239,239,241);}"));
    SetUIText();
}

void CDeviceAddPage::SetUIText()
{
    m_ui->labeldevname->setText(Text("Dev.Device name:"));
    m_ui->labeldevip->setText(Text("Dev.Device Domain/IP:"));
    m_ui->labeldevlogintype->setText(Text("Dev.Login type:"));
    m_ui->labeldevport->setText(Text("Dev.Device port:"));
    m_ui->labeldevusername->setText(Text("Dev.User name:"));
    m_ui->labelmodel->setText(Text("Dev.Model:"));
    m_ui->labeldevtype->setText(Text("Dev.Device type:"));
    m_ui->labeldevpwd->setText(Text("Dev.PassWord:"));
    m_ui->labemac_serial->setText(Text("Dev.Device MAC:"));

    m_ui->m_btnAdd->setText(Text("Dev.Add"));
    m_ui->m_btnDel->setText(Text("Dev.Delete"));
    m_ui->m_btnEdit->setText(Text("Dev.Modify"));
    m_ui->m_btnReset->setText(Text("Dev.Save"));
    m_ui->m_btnsearch->setText(Text("Dev.AutoSearch"));

    CDataManage* store = CDataManage::GetInstance();
    m_ui->m_cmbDevModel->clear();
    SDK_INFO sdk{};
    // A first/next cursor that returns 0 while a record was read. Each model item keeps its
    // nSdkKey as item data, which findData and slot_onCmbDevModel look up.
    for (int r = store->GetFirstSdkInfo(&sdk); r == 0; r = store->GetNextSdkInfo(&sdk)) {
        m_ui->m_cmbDevModel->addItem(Text(FieldString(sdk.Info)), sdk.nSdkKey);
    }

    m_ui->m_cmbLoginType->clear();
    // The item data 0 and 1 equal the indices: Save writes the data into bIp, and ShowDeviceInfo
    // turns bIp back into an index.
    m_ui->m_cmbLoginType->addItem(Text("Dev.Domain/IP"), 0);
    m_ui->m_cmbLoginType->addItem(Text("Dev.Serial"), 1);
    m_ui->m_cmbLoginType->setCurrentIndex(0);

    QStringList headers;
    for (const char* key : kColumnKeys)
        headers << Text(key);
    m_ui->m_tableWidget->setHorizontalHeaderLabels(headers);
}

// enable turns every listed field on or off, and editing then locks the ones an edit may not
// change. The MAC/serial field is enabled whenever the login type index is 1, even when enable is
// false.
void CDeviceAddPage::SetEditEnabled(bool enable, bool editing)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui->m_devIp, m_ui->m_devPort, m_ui->m_devName,
                                                      m_ui->m_userName, m_ui->m_passWord, m_ui->m_cmbDevModel,
                                                      m_ui->m_cmbDevType, m_ui->m_cmbLoginType})
        w->setEnabled(enable);
    m_ui->m_macAdd->setEnabled(false);
    if (enable && editing) {
        // An edited device keeps its address, type and login type.
        m_ui->m_devIp->setEnabled(false);
        m_ui->m_cmbDevType->setEnabled(false);
        m_ui->m_macAdd->setEnabled(false);
        m_ui->m_cmbLoginType->setEnabled(false);
    }
    if (m_ui->m_cmbLoginType->currentIndex() == 1)
        m_ui->m_macAdd->setEnabled(true);
}

// A search page shows only Search and Add, where Add takes the checked results. The encoder and
// decoder lists show Add, Modify, Delete, Save and the form.
void CDeviceAddPage::SetButtonsVisible(int pageType)
{
    const bool list = pageType != PageSearch;
    m_ui->m_btnDel->setVisible(list);
    m_ui->m_btnEdit->setVisible(list);
    m_ui->m_btnReset->setVisible(list);
    m_ui->m_devInfoWidget->setVisible(list);
    m_ui->m_btnsearch->setVisible(!list);
    m_ui->m_btnAdd->setVisible(true);
}

// Each switch disables the form and refills the type combo with only the types that list holds:
// the encoder list offers 1 and 2, the decoder list only 3. A search page gets no types and loads
// its results with key -1.
void CDeviceAddPage::SetPageType(int pageType)
{
    m_nPageType = pageType;
    SetEditEnabled(false, false);
    SetButtonsVisible(pageType);
    m_ui->m_cmbDevType->clear();
    if (pageType == PageEncoder) {
        m_ui->m_cmbDevType->addItem(Text("Dev.DVR"), 1);
        m_ui->m_cmbDevType->addItem(Text("Dev.IPC"), 2);
        LoadDeviceList();
    } else if (pageType == PageDecoder) {
        m_ui->m_cmbDevType->addItem(Text("Dev.NVR"), 3);
        LoadDeviceList();
    } else {
        LoadSearchResults(-1);
        m_ui->m_btnsearch->setEnabled(true);
    }
}

// clearContents deletes the items before the rows go; an empty table is left as it is.
void CDeviceAddPage::ClearTable()
{
    if (m_ui->m_tableWidget->rowCount() > 0) {
        m_ui->m_tableWidget->clearContents();
        m_ui->m_tableWidget->setRowCount(0);
    }
}

// Rows are always appended at the end. A list row carries the device id in the name item's
// WhatsThisRole, which slot_OnListSelected reads back. A search row gets a check box instead and
// carries its plug-in key under kSearchKeyRole.
void CDeviceAddPage::AppendRow(const DEVICE_INFO& info, bool withId)
{
    QTableWidget* table = m_ui->m_tableWidget;
    const int row = table->rowCount();
    table->insertRow(row);
    auto* name = new QTableWidgetItem(DeviceName(info));
    if (withId) {
        name->setData(Qt::WhatsThisRole, qlonglong(info.ID));
    } else {
        name->setFlags(name->flags() | Qt::ItemIsUserCheckable);
        name->setCheckState(Qt::Unchecked);
        name->setData(kSearchKeyRole, info.DevFac);
    }
    table->setItem(row, 0, name);

    SDK_INFO sdk{};
    // A model key with no plug-in record shows the fallback text.
    const QString model = CDataManage::GetInstance()->GetSdkInfo(info.DevFac, &sdk) == 0
                              ? Text(FieldString(sdk.Info))
                              : Text("Dev.Kelmor");
    table->setItem(row, 1, new QTableWidgetItem(model));
    table->setItem(row, 2, new QTableWidgetItem(Text(TypeKey(info.DevType))));
    table->setItem(row, 3, new QTableWidgetItem(FieldString(info.Adress)));
    table->setItem(row, 4, new QTableWidgetItem(QString::number(info.Port)));
    table->setItem(row, 5, new QTableWidgetItem(FieldString(info.MAC)));
}

void CDeviceAddPage::LoadDeviceList()
{
    ClearTable();
    CDataManage* store = CDataManage::GetInstance();
    DEVICE_INFO info{};
    // Type 3 goes to the decoder list; every other type, including 0, goes to the encoder list.
    // Example: on the encoder page a type 3 device gives true == true and is skipped, while a type
    // 2 device gives true == false and is appended.
    for (bool ok = store->GetFirstDevice(&info); ok; ok = store->GetNextDevice(&info)) {
        const bool decoder = info.DevType == 3;
        if ((m_nPageType == PageEncoder) == decoder)
            continue;
        AppendRow(info, true);
    }
}

// Search rows carry no id, so selecting one does nothing. Selecting a list row locks the form and
// Save until Modify is pressed. The row's id becomes the device that a later edit-save writes.
void CDeviceAddPage::slot_OnListSelected(int row, int)
{
    if (m_nPageType == PageSearch)
        return;
    SetEditEnabled(false, false);
    m_ui->m_btnReset->setEnabled(false);
    QTableWidgetItem* item = m_ui->m_tableWidget->item(row, 0);
    if (!item)
        return;
    m_lCurDevId = long(item->data(Qt::WhatsThisRole).toLongLong());
    ShowDeviceInfo(item->text());
}

void CDeviceAddPage::ShowDeviceInfo(const QString& name)
{
    // The record is fetched again by its display name, so the form shows the store's current
    // values. A name the store no longer knows leaves the form unchanged.
    const QByteArray utf8 = name.toUtf8();
    const std::optional<DEVICE_INFO> found = CDataManage::GetInstance()->GetDeviceInfoByName(utf8.constData());
    if (!found)
        return;
    const DEVICE_INFO& d = *found;
    // The login type is set first because its change slot resets the port and clears the MAC; the
    // stored values set after it overwrite those. A bIp other than 0 or 1 leaves no login type
    // chosen.
    m_ui->m_cmbLoginType->setCurrentIndex(d.bIp == 0 || d.bIp == 1 ? d.bIp : -1);
    m_ui->m_devIp->setText(FieldString(d.Adress));
    m_ui->m_devPort->setText(QString::number(d.Port));
    m_ui->m_devName->setText(DeviceName(d));
    m_ui->m_userName->setText(FieldString(d.UserName));
    m_ui->m_passWord->setText(FieldString(d.PassWord));
    m_ui->m_macAdd->setText(FieldString(d.MAC));
    // A model key the combo lacks makes findData return -1, which leaves no model chosen.
    // SelectDeviceType does the same for types the current page does not offer.
    m_ui->m_cmbDevModel->setCurrentIndex(m_ui->m_cmbDevModel->findData(d.DevFac));
    SelectDeviceType(d.DevType);
    // Address, port and serial stay read-only here, even if the login-type slot above enabled
    // them.
    m_ui->m_devIp->setEnabled(false);
    m_ui->m_devPort->setEnabled(false);
    m_ui->m_macAdd->setEnabled(false);
}

void CDeviceAddPage::SelectDeviceType(int type)
{
    // The last item whose data equals type is chosen, or -1 if none matches. Example: on the
    // decoder page type 2 matches nothing, so the combo shows no type.
    int index = -1;
    for (int i = 0; i < m_ui->m_cmbDevType->count(); ++i)
        if (m_ui->m_cmbDevType->itemData(i).toInt() == type)
            index = i;
    m_ui->m_cmbDevType->setCurrentIndex(index);
}

void CDeviceAddPage::slot_OnChangeLoginType(int index)
{
    // Index 0 (address login) shows and enables address and port, resets the port and clears the
    // serial. Index 1 (serial login) hides address and port and enables the serial. Index -1
    // changes nothing.
    if (index == 0) {
        m_ui->labemac_serial->setText(Text("Dev.Device MAC:"));
        m_ui->m_macAdd->setEnabled(false);
        m_ui->m_macAdd->clear();
        m_ui->m_devIp->setEnabled(true);
        m_ui->m_devPort->setEnabled(true);
        m_ui->m_devPort->setText(QString::fromLatin1(kDefaultPort));
        for (QWidget* w : std::initializer_list<QWidget*>{m_ui->m_devIp, m_ui->m_devPort, m_ui->labeldevip,
                                                          m_ui->labeldevport})
            w->show();
        m_ui->labeldevip->setText(Text("Dev.Device Domain/IP:"));
    } else if (index == 1) {
        m_ui->labemac_serial->setText(Text("Dev.Device Serial Num:"));
        m_ui->m_macAdd->setEnabled(true);
        m_ui->m_devIp->setEnabled(false);
        m_ui->m_devPort->setEnabled(false);
        m_ui->m_devPort->clear();
        // The address text stays in the hidden field.
        for (QWidget* w : std::initializer_list<QWidget*>{m_ui->labeldevip, m_ui->labeldevport, m_ui->m_devIp,
                                                          m_ui->m_devPort})
            w->hide();
    }
}

void CDeviceAddPage::slot_onCmbDevModel(int index)
{
    // Every model choice re-enables the type combo, clears the password and resets the port. Key 1
    // also selects type 2 and locks it. Key 6 selects type 2 but leaves it changeable, reads the
    // password from the global settings and sets port 6666.
    m_ui->m_cmbDevType->setEnabled(true);
    m_ui->m_passWord->clear();
    m_ui->m_devPort->setText(QString::fromLatin1(kDefaultPort));
    const int key = m_ui->m_cmbDevModel->itemData(index).toInt();
    if (key == 1) {
        // Devices of this model are IP cameras.
        SelectDeviceType(2);
        m_ui->m_cmbDevType->setEnabled(false);
    } else if (key == 6) {
        SelectDeviceType(2);
        // The factory password of this family is a setting, not a constant.
        QSettings global(halvex3::GlobalConfigPath(), QSettings::IniFormat);
        m_ui->m_passWord->setText(
            global.value(QStringLiteral("Security/SearchPassword"), QStringLiteral("velum")).toString());
        m_ui->m_devPort->setText(QStringLiteral("6666"));
    }
}

void CDeviceAddPage::slot_Onadd()
{
    // On the search page, Add takes the checked rows instead of opening the form.
    if (m_nPageType == PageSearch) {
        AddCheckedSearchResults();
        return;
    }
    SetEditEnabled(true, false);
    m_ui->m_btnReset->setEnabled(true);
    // Switching to login type 0 shows the address fields through the change slot, but only when
    // the index was something else.
    m_ui->m_cmbLoginType->setCurrentIndex(0);
    m_ui->m_devIp->clear();
    m_ui->m_devName->clear();
    m_ui->m_userName->setText(QStringLiteral("admin"));
    m_ui->m_passWord->clear();
    m_ui->m_devPort->setText(QString::fromLatin1(kDefaultPort));
    m_ui->m_macAdd->clear();
    // Save reads this mode and adds instead of modifying.
    m_nEditMode = ModeAdd;
}

void CDeviceAddPage::slot_Onedit()
{
    // This uses the current row, but the save writes m_lCurDevId, which slot_OnListSelected set.
    // Only device states 0 and 3 allow editing; a name missing from the store opens the form
    // anyway.
    QTableWidgetItem* item = m_ui->m_tableWidget->item(m_ui->m_tableWidget->currentRow(), 0);
    if (!item) {
        halvex3::WarnKeys(this, QString::fromLatin1(kTitlePrompt), QStringLiteral("Tip.Please select a device!"));
        return;
    }
    CDataManage* store = CDataManage::GetInstance();
    const std::optional<DEVICE_INFO> d = store->GetDeviceInfoByName(item->text().toUtf8().constData());
    if (d) {
        const int state = store->GetDeviceState(d->ID);
        if (state != 0 && state != 3) {
            halvex3::WarnKeys(this, QString::fromLatin1(kTitlePrompt),
                              QStringLiteral("Tip.Make sure the device is loginout!"));
            return;
        }
    }
    // editing=true keeps address, type and login type locked.
    SetEditEnabled(true, true);
    m_ui->m_btnReset->setEnabled(true);
    m_nEditMode = ModeEdit;
}

void CDeviceAddPage::slot_Ondel()
{
    // The form and Save are locked before anything else, so an open add or edit ends even when no
    // row is chosen.
    SetEditEnabled(false, false);
    m_ui->m_btnReset->setEnabled(false);
    QTableWidgetItem* item = m_ui->m_tableWidget->item(m_ui->m_tableWidget->currentRow(), 0);
    if (!item) {
        halvex3::WarnKeys(this, QString::fromLatin1(kTitlePrompt), QStringLiteral("Tip.Please select a device!"));
        return;
    }
    const QString name = item->text();
    if (halvex3::AskKeys(this, QString::fromLatin1(kTitlePrompt),
                         QStringLiteral("Tip.Are you sure to delete the device!"), QMessageBox::Information)) {
        CDataManage* store = CDataManage::GetInstance();
        // After a yes, the device is looked up again and must be in state 0 or 3. The notice is
        // posted, with the stored address, before the main window removes the device.
        const std::optional<DEVICE_INFO> d = store->GetDeviceInfoByName(name.toUtf8().constData());
        if (d) {
            const int state = store->GetDeviceState(d->ID);
            if (state != 0 && state != 3) {
                halvex3::WarnKeys(this, QString::fromLatin1(kTitlePrompt),
                                  QStringLiteral("Tip.Make sure the device is loginout!"));
                return;
            }
            PostOperateNotice(QStringLiteral("Tip.Del device,Ip:"), FieldString(d->Adress));
            if (CMainWindowOps* window = CMainWindowOps::Instance())
                window->DelDevice(*d);
        }
    }
    // Reached whether the user confirmed or not.
    LoadDeviceList();
    m_nEditMode = ModeDeleted;
}

bool CDeviceAddPage::CheckForm(bool verifySerial)
{
    const QString manage = QString::fromLatin1(kTitleManage);
    // Texts are measured in UTF-8 bytes, not characters: a 16-character name in three-byte
    // characters is 48 bytes, and that is what gets compared with DevName.
    const QByteArray name = m_ui->m_devName->text().toUtf8();
    const QByteArray address = m_ui->m_devIp->text().toUtf8();
    const QByteArray serial = m_ui->m_macAdd->text().toUtf8();
    const QString port = m_ui->m_devPort->text();
    const QByteArray user = m_ui->m_userName->text().toUtf8();
    const QByteArray password = m_ui->m_passWord->text().toUtf8();
    // A zeroed record, used only for its field sizes through FieldRoom.
    DEVICE_INFO room{};

    const int loginType = m_ui->m_cmbLoginType->currentIndex();
    // The checks stop at the first failure, after one warning. Address login needs an address that
    // fits Adress and a non-empty port. Serial login needs a serial that fits MAC and, if
    // verifySerial is set, a DDNS lookup that knows it.
    if (loginType == 0) {
        if (address.isEmpty() || address.size() > FieldRoom(room.Adress)) {
            halvex3::WarnKeys(this, manage, QStringLiteral("Tip.DomainName or Ip address error"));
            return false;
        }
        if (port.isEmpty()) {
            halvex3::WarnKeys(this, manage, QStringLiteral("Tip.Port cann't be null"));
            return false;
        }
    } else if (loginType == 1) {
        if (serial.isEmpty()) {
            halvex3::WarnKeys(this, manage, QStringLiteral("Tip.Serial Num cann't be null"));
            return false;
        }
        if (serial.size() > FieldRoom(room.MAC)) {
            halvex3::WarnKeys(this, manage, QStringLiteral("Tip.The serial number is too long!"));
            return false;
        }
        if (verifySerial) {
            // The lookup keeps events moving for up to its time-outs: Save
            // stays disabled meanwhile, and the page may go away.
            QPointer<CDeviceAddPage> self(this);
            // Save's enabled state is remembered and restored only if the page survived the
            // lookup.
            const bool saveWasEnabled = m_ui->m_btnReset->isEnabled();
            m_ui->m_btnReset->setEnabled(false);
            FarwireDeviceInfo found{};
            int code = 0;
            // On failure, code receives the reason that GetDDNSErrorText turns into the warning
            // text.
            const bool known = GetDDNSSettings()->QueryDDNSDeviceById(serial.constData(), &found, &code);
            if (!self)
                return false;
            m_ui->m_btnReset->setEnabled(saveWasEnabled);
            if (!known) {
                QString reason;
                GetDDNSErrorText(code, &reason);
                halvex3::WarnKeys(this, manage, QStringLiteral("Tip.Verify:") + reason);
                return false;
            }
        }
    }
    if (name.isEmpty()) {
        halvex3::WarnKeys(this, manage, QStringLiteral("Tip.Name cann't be null"));
        return false;
    }
    // Each text must fit its record field whole: a longer one would be cut,
    // possibly inside a character.
    if (name.size() > FieldRoom(room.DevName)) {
        halvex3::WarnKeys(this, manage, QStringLiteral("Tip.The device name is too long!"));
        return false;
    }
    if (user.size() > FieldRoom(room.UserName)) {
        halvex3::WarnKeys(this, manage, QStringLiteral("Tip.The user name is too long!"));
        return false;
    }
    if (password.size() > FieldRoom(room.PassWord)) {
        halvex3::WarnKeys(this, manage, QStringLiteral("Tip.The password is too long!"));
        return false;
    }
    // A new device without a type would be stored as type 0 and land in the
    // other list.
    if (m_nEditMode == ModeAdd && m_ui->m_cmbDevType->currentIndex() < 0) {
        halvex3::WarnKeys(this, manage, QStringLiteral("Tip.Please select the device type!"));
        return false;
    }
    return true;
}

void CDeviceAddPage::slot_Onreset()
{
    // Save runs only while a mode is set. m_bSaving refuses a second entry while CheckForm's DDNS
    // lookup keeps events moving. The serial is verified only for new devices that use serial
    // login.
    if (m_nEditMode == ModeNone || m_bSaving)
        return;
    m_bSaving = true;
    QPointer<CDeviceAddPage> self(this);
    const bool passed = CheckForm(m_nEditMode == ModeAdd && m_ui->m_cmbLoginType->currentIndex() == 1);
    // If the page was destroyed during the check, nothing touches it again.
    if (!self)
        return;
    // Cleared right after the check, so after a failed check Save can be clicked again.
    m_bSaving = false;
    if (!passed)
        return;

    const QString manage = QString::fromLatin1(kTitleManage);
    CDataManage* store = CDataManage::GetInstance();
    if (m_nEditMode == ModeAdd || m_nEditMode == ModeEdit) {
        // An add starts from a zeroed record. An edit starts from the stored record of
        // m_lCurDevId, so fields the form does not show keep their values; a device gone from the
        // store ends the save with no message.
        DEVICE_INFO record;
        std::memset(&record, 0, sizeof record);
        if (m_nEditMode == ModeEdit) {
            const std::optional<DEVICE_INFO> stored = store->GetDeviceInfo(int32_t(m_lCurDevId));
            if (!stored)
                return;
            record = *stored;
        }
        // Each text is handed to halvex3::SetField as its UTF-8 bytes; CheckForm has already
        // checked that they fit.
        auto put = [](auto& field, const QString& text) {
            const QByteArray bytes = text.toUtf8();
            halvex3::SetField(field, std::string_view(bytes.constData(), size_t(bytes.size())));
        };
        record.ID = int32_t(m_lCurDevId);
        put(record.DevName, m_ui->m_devName->text());
        put(record.Adress, m_ui->m_devIp->text());
        put(record.UserName, m_ui->m_userName->text());
        put(record.PassWord, m_ui->m_passWord->text());
        put(record.MAC, m_ui->m_macAdd->text());
        bool isNumber = false;
        // A port that is not a number, or is empty because of serial login, is stored as 0.
        const int port = m_ui->m_devPort->text().toInt(&isNumber);
        record.Port = isNumber ? port : 0;
        // An edit keeps the stored type and model when the form offers none
        // for them (a type or plug-in this page does not list).
        const QVariant type = m_ui->m_cmbDevType->currentData();
        const QVariant model = m_ui->m_cmbDevModel->currentData();
        // Example: editing a type 4 device on the encoder page leaves the type combo empty, so the
        // stored 4 is kept. An add with no model chosen stores 0.
        if (type.isValid() || m_nEditMode == ModeAdd)
            record.DevType = type.isValid() ? type.toInt() : 0;
        if (model.isValid() || m_nEditMode == ModeAdd)
            record.DevFac = model.isValid() ? model.toInt() : 0;
        // The login combo's item data, 0 or 1; with no choice, the invalid QVariant gives 0.
        record.bIp = m_ui->m_cmbLoginType->currentData().toInt();

        CMainWindowOps* window = CMainWindowOps::Instance();
        // Without main window operations nothing is saved, and the form stays open.
        if (!window)
            return;
        if (m_nEditMode == ModeAdd) {
            // A non-zero result is shown as a duplicate name or address, and the form stays open
            // for correction.
            if (window->AddDevice(record) != 0) {
                halvex3::WarnKeys(this, manage, QStringLiteral("Tip.The device name or the devIp has already exist!"));
                return;
            }
            PostOperateNotice(QStringLiteral("Tip.Add device,Ip:"), m_ui->m_devIp->text());
        } else {
            // The login state is checked here as well as in slot_Onedit.
            const int state = store->GetDeviceState(int32_t(m_lCurDevId));
            if (state != 0 && state != 3) {
                halvex3::WarnKeys(this, manage, QStringLiteral("Tip.Please make sure the device is login out!"));
                return;
            }
            if (window->ModifyDevice(record) != 0) {
                halvex3::WarnKeys(this, manage, QStringLiteral("Tip.The device name has been used by other device!"));
                return;
            }
            PostOperateNotice(QStringLiteral("Tip.Edit device,Ip:"), m_ui->m_devIp->text());
        }
    }
    // Only a save that went through reaches here: the form closes, the list reloads to show the
    // change, and the mode becomes ModeSaved.
    SetEditEnabled(false, false);
    m_ui->m_btnReset->setEnabled(false);
    LoadDeviceList();
    m_nEditMode = ModeSaved;
}
