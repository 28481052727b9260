/*
 * Builds the user-management page, with the shared device tree in a left toolbox and, on the
 * right, a scrolling list of user cards, a hidden edit form and a bottom button bar.
 * Administrators get cards loaded from the user list at construction, and entries without an info
 * file are dropped and the list saved. Add and Modify switch to the edit view, where one reusable
 * working card (m_editCard) gathers form fields and tree checks. OK then writes through AddUser or
 * EditUser and returns to the list, while Cancel returns without writing. m_curCard is the one
 * expanded card that Delete and Modify act on, and m_checkStates remembers each tree item's last
 * seen check state.
 */
#include "manage/personnelmanagepage.h"

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicename.h"
#include "data/textfield.h"
#include "data/xmldeviceinfo.h"
#include "manage/userdevicemodel.h"
#include "manage/userfolders.h"
#include "manage/userinfowidget.h"
#include "base/cipher.h"
#include "base/language.h"
#include "base/translatedbox.h"
#include "logic/operationnotice.h"
#include "base/widgets/elasticwnd.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStandardItem>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstring>

namespace {

QToolButton* Button(QWidget* parent, const char* name, int w, int h, bool checkable = false)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(w, h);
    button->setCheckable(checkable);
    return button;
}

QLabel* Label(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A disabled context menu removes the right-click paste and edit menu. The length cap counts
// characters.
QLineEdit* Edit(QWidget* parent, const char* name, int maxLength)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(maxLength);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    return edit;
}

bool IsAdministrator()
{
    return CDataManage::GetInstance()->IsAdmin();
}

} // namespace

void PersonnelManageUi::setupUi(QWidget* page)
{
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    Options = new QWidget(page);
    Options->setObjectName(QStringLiteral("Options"));
    Options->setFixedWidth(210);
    optionsLayout = new QVBoxLayout(Options);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    // The tree and region widget are not placed in optionsLayout here. The constructor hands the
    // tree to the toolbox and hides the region widget.
    m_deviceTree = new QTreeView(Options);
    m_deviceTree->setObjectName(QStringLiteral("m_deviceTree"));
    m_regionWidget = new QWidget(Options);
    m_regionWidget->setObjectName(QStringLiteral("m_regionWidget"));
    outer->addWidget(Options);

    auto* right = new QWidget(page);
    rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(right, 1);

    m_editWidget = new QWidget(right);
    m_editWidget->setObjectName(QStringLiteral("m_editWidget"));
    m_editWidget->setFixedHeight(166);
    formGrid = new QGridLayout(m_editWidget);
    m_lbPic = Label(m_editWidget, "m_lbPic");
    m_lbPic->setFixedSize(76, 85);
    m_btnEdit_2 = Button(m_editWidget, "m_btnEdit_2", 76, 20);
    auto* picColumn = new QVBoxLayout;
    picColumn->addWidget(m_lbPic);
    picColumn->addWidget(m_btnEdit_2);
    // The picture and its Modify button span rows 0 through 4 of column 0, beside the form fields.
    formGrid->addLayout(picColumn, 0, 0, 5, 1);
    m_lbUserName = Label(m_editWidget, "m_lbUserName");
    m_lbPassword = Label(m_editWidget, "m_lbPassword");
    m_lbPasswordRedefine = Label(m_editWidget, "m_lbPasswordRedefine");
    m_lbType = Label(m_editWidget, "m_lbType");
    m_lbphone = Label(m_editWidget, "m_lbphone");
    m_lbPower = Label(m_editWidget, "m_lbPower");
    m_editUserName = Edit(m_editWidget, "m_editUserName", 16);
    m_edPassword = Edit(m_editWidget, "m_edPassword", 32);
    m_edPassword->setEchoMode(QLineEdit::Password);
    m_edPasswordCheck = Edit(m_editWidget, "m_edPasswordCheck", 32);
    m_edPasswordCheck->setEchoMode(QLineEdit::Password);
    m_editPhone = Edit(m_editWidget, "m_editPhone", 16);
    m_cmbUserType = new QComboBox(m_editWidget);
    m_cmbUserType->setObjectName(QStringLiteral("m_cmbUserType"));
    m_cmbUserType->setContextMenuPolicy(Qt::NoContextMenu);
    // These eight checkable buttons each hold one right. RightsWord packs them into UserPower, and
    // slot_OnBtnEdit unpacks them.
    m_btnMonitor = Button(m_editWidget, "m_btnMonitor", 76, 20, true);
    m_btnPlayback = Button(m_editWidget, "m_btnPlayback", 76, 20, true);
    m_btnPtz = Button(m_editWidget, "m_btnPtz", 76, 20, true);
    m_btnBackUp = Button(m_editWidget, "m_btnBackUp", 76, 20, true);
    m_btnDeviceMag = Button(m_editWidget, "m_btnDeviceMag", 76, 20, true);
    m_btnDecod = Button(m_editWidget, "m_btnDecod", 76, 20, true);
    m_btnAlarm = Button(m_editWidget, "m_btnAlarm", 76, 20, true);
    m_btnEmap = Button(m_editWidget, "m_btnEmap", 76, 20, true);
    formGrid->addWidget(m_lbUserName, 0, 1);
    formGrid->addWidget(m_editUserName, 0, 2, 1, 2);
    formGrid->addWidget(m_lbPassword, 0, 4);
    formGrid->addWidget(m_edPassword, 0, 6);
    formGrid->addWidget(m_lbPasswordRedefine, 1, 4);
    formGrid->addWidget(m_edPasswordCheck, 1, 6);
    formGrid->addWidget(m_lbType, 2, 1);
    formGrid->addWidget(m_cmbUserType, 2, 2, 1, 2);
    formGrid->addWidget(m_lbphone, 2, 4);
    formGrid->addWidget(m_editPhone, 2, 6);
    formGrid->addWidget(m_lbPower, 3, 1);
    formGrid->addWidget(m_btnMonitor, 3, 2);
    formGrid->addWidget(m_btnPlayback, 3, 3);
    formGrid->addWidget(m_btnPtz, 3, 4);
    formGrid->addWidget(m_btnBackUp, 3, 6);
    formGrid->addWidget(m_btnAlarm, 4, 2);
    formGrid->addWidget(m_btnEmap, 4, 3);
    formGrid->addWidget(m_btnDecod, 4, 4);
    formGrid->addWidget(m_btnDeviceMag, 4, 6);
    rightColumn->addWidget(m_editWidget);

    bottom = new QWidget(right);
    bottom->setObjectName(QStringLiteral("bottom"));
    bottom->setFixedHeight(36);
    auto* bar = new QHBoxLayout(bottom);
    bar->addStretch(1);
    m_btnUpdate = Button(bottom, "m_btnUpdate", 100, 24);
    m_btnAdd = Button(bottom, "m_btnAdd", 100, 24);
    m_btnDelete = Button(bottom, "m_btnDelete", 100, 24);
    m_btnEdit = Button(bottom, "m_btnEdit", 100, 24);
    m_btnOk = Button(bottom, "m_btnOk", 100, 24);
    m_btnCancel = Button(bottom, "m_btnCancel", 100, 24);
    // SetUIWidget shows either Add/Delete/Edit for the list view or OK/Cancel for the form view.
    // Update always stays hidden.
    for (QToolButton* b : {m_btnUpdate, m_btnAdd, m_btnDelete, m_btnEdit, m_btnOk, m_btnCancel})
        bar->addWidget(b);
    rightColumn->addWidget(bottom);
}

CPersonnelManagePage::CPersonnelManagePage(QWidget* parent) : QWidget(parent), m_ui(new PersonnelManageUi)
{
    m_ui->setupUi(this);
    // Mode 0 is neither adding (1) nor editing (3), so OK in this mode just returns to the list.
    m_mode = 0;
    m_curCard = nullptr;
    // The working card starts without a parent. insertWidget below reparents it to the right
    // column's widget, so the page's destruction deletes it.
    m_editCard = new CUserInfoWidget(true, nullptr);

    SetUIText();
    // The model is a process-wide singleton. The destructor detaches it from the view before the
    // page goes.
    m_ui->m_deviceTree->setModel(CUserDeviceModel::GetInstance());

    m_toolBox = new CMyToolBox(this);
    m_ui->optionsLayout->addWidget(m_toolBox);
    m_toolBox->addItem(Text("User.User Manager"), m_ui->m_deviceTree);
    m_ui->m_regionWidget->hide();
    m_toolBox->setCurrentItem(0);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setStyleSheet(QStringLiteral("QScrollArea{border:0px;}"));
    m_scrollArea->setWidgetResizable(true);
    // After setWidget the scroll area owns the list widget and resizes it to fit, because
    // setWidgetResizable is true.
    m_listWidget = new QWidget;
    m_listWidget->setObjectName(QStringLiteral("userlist"));
    m_listWidget->setStyleSheet(QStringLiteral("QWidget#userlist{background:rgb(174,177,185);}"));
    m_listLayout = new QVBoxLayout(m_listWidget);
    m_listLayout->setAlignment(Qt::AlignTop);
    m_scrollArea->setWidget(m_listWidget);
    // The tree is disabled in the list view and enabled only while adding or while editing a
    // non-manager.
    m_ui->m_deviceTree->setEnabled(false);
    m_ui->m_deviceTree->header()->hide();
    // The combo has a single entry whose text is rewritten to show the edited user's type; it
    // never offers a choice.
    m_ui->m_cmbUserType->addItem(Text("User.Normal user"), 0);

    // The list and the working card share the area above the form with equal stretch, and only one
    // of them is shown at a time.
    m_ui->rightColumn->insertWidget(0, m_scrollArea, 1);
    m_ui->rightColumn->insertWidget(1, m_editCard, 1);
    m_editCard->hide();

    m_ui->m_btnUpdate->hide();
    m_ui->m_btnAdd->show();
    m_ui->m_btnDelete->show();
    m_ui->m_btnEdit->show();
    m_ui->m_editWidget->hide();
    m_ui->m_btnOk->hide();
    m_ui->m_btnCancel->hide();
    // The device-manage rights button starts hidden, and SetUIWidget never changes it.
    m_ui->m_btnDeviceMag->hide();

    // This must run after m_listLayout exists, because AddUserWidget inserts cards into it.
    InitUserList();

    connect(m_ui->m_btnAdd, &QToolButton::clicked, this, &CPersonnelManagePage::slot_OnBtnAdd);
    connect(m_ui->m_btnDelete, &QToolButton::clicked, this, &CPersonnelManagePage::slot_OnBtdDel);
    connect(m_ui->m_btnEdit, &QToolButton::clicked, this, &CPersonnelManagePage::slot_OnBtnEdit);
    connect(m_ui->m_btnOk, &QToolButton::clicked, this, &CPersonnelManagePage::slot_OnBtnOK);
    connect(m_ui->m_btnCancel, &QToolButton::clicked, this, &CPersonnelManagePage::slot_OnBtnCancel);
    connect(m_ui->m_btnUpdate, &QToolButton::clicked, this, &CPersonnelManagePage::slot_OnBtnUpdate);
    connect(m_ui->m_btnEdit_2, &QToolButton::clicked, this, &CPersonnelManagePage::slot_OnBtnEdit2);
    connect(m_ui->m_deviceTree, &QTreeView::clicked, this, &CPersonnelManagePage::slot_OnClickTree);
    connect(this, &CPersonnelManagePage::sig_SingleDevice, m_editCard, &CUserInfoWidget::slot_SingleDevice);
    // The validators require the whole text to match. Names accept only ASCII letters and digits,
    // and phone numbers only digits and dashes.
    m_ui->m_editUserName->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[a-zA-Z0-9]+$")), this));
    m_ui->m_editPhone->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9-]+$")), this));
}

CPersonnelManagePage::~CPersonnelManagePage()
{
    // The working card and the selected card let go of their stores without
    // writing; a store they share with another card stays with that card.
    if (m_curCard)
        m_curCard->ReleaseDeviceStore();
    m_editCard->ReleaseDeviceStore();
    // The singleton model outlives the page, so the view drops it before the widgets are
    // destroyed.
    m_ui->m_deviceTree->setModel(nullptr);
    delete m_ui;
}

void CPersonnelManagePage::SetUIText()
{
    m_ui->m_lbUserName->setText(Text("User.UserName"));
    m_ui->m_lbPassword->setText(Text("User.Password"));
    m_ui->m_lbPasswordRedefine->setText(Text("User.Password Check"));
    m_ui->m_lbType->setText(Text("User.Type"));
    m_ui->m_lbphone->setText(Text("User.Phone"));
    m_ui->m_lbPower->setText(Text("User.Powers"));
    m_ui->m_btnEdit_2->setText(Text("User.Modify"));
    m_ui->m_btnMonitor->setText(Text("User.MonitorPlan"));
    m_ui->m_btnPlayback->setText(Text("User.Playback"));
    m_ui->m_btnPtz->setText(Text("User.PTZCtrl"));
    m_ui->m_btnBackUp->setText(Text("User.Backup"));
    m_ui->m_btnDeviceMag->setText(Text("User.DeviceManage"));
    m_ui->m_btnDecod->setText(Text("User.DecodeCtrl"));
    m_ui->m_btnAlarm->setText(Text("User.AlarmLink"));
    m_ui->m_btnEmap->setText(Text("User.E-map"));
    m_ui->m_btnUpdate->setText(Text("User.Update"));
    m_ui->m_btnAdd->setText(Text("User.Add"));
    m_ui->m_btnDelete->setText(Text("User.Delete"));
    m_ui->m_btnEdit->setText(Text("User.Modify"));
    m_ui->m_btnOk->setText(Text("User.OK"));
    m_ui->m_btnCancel->setText(Text("User.Cancel"));
    m_ui->m_btnDecod->hide();
}

QList<CUserInfoWidget*> CPersonnelManagePage::Cards() const
{
    QList<CUserInfoWidget*> cards;
    // Only card widgets are collected. qobject_cast gives null for other layout items, and those
    // are skipped.
    for (int i = 0; i < m_listLayout->count(); ++i)
        if (auto* card = qobject_cast<CUserInfoWidget*>(m_listLayout->itemAt(i)->widget()))
            cards << card;
    return cards;
}

bool CPersonnelManagePage::RequireAdmin()
{
    if (IsAdministrator())
        return true;
    halvex3::WarnKeys(this, "System.Prompt", "Tip.Only the administrator can manage users!");
    return false;
}

// View 1 is the add form with an editable name, view 2 is the edit form with a locked name, and
// views 3 and 4 are the list. Any other value shows the form and leaves the name field's state
// unchanged.
void CPersonnelManagePage::SetUIWidget(int view)
{
    bool list = false;
    if (view == 1) {
        m_ui->m_editUserName->setEnabled(true);
    } else if (view == 2) {
        m_ui->m_editUserName->setEnabled(false);
    } else if (view == 3 || view == 4) {
        list = true;
    }
    m_ui->m_btnUpdate->hide();
    m_ui->m_btnAdd->setVisible(list);
    m_ui->m_btnDelete->setVisible(list);
    m_ui->m_btnEdit->setVisible(list);
    m_ui->m_editWidget->setVisible(!list);
    m_ui->m_btnOk->setVisible(!list);
    m_ui->m_btnCancel->setVisible(!list);
}

void CPersonnelManagePage::InitUserList()
{
    CDataManage* store = CDataManage::GetInstance();
    // Without the user root folder there is nothing to load. The warning has no parent and the
    // list stays empty.
    if (!QDir(halvex3::UserRootDir()).exists()) {
        halvex3::WarnKeys(nullptr, "System.Prompt", "Tip.Can't find the user!");
        return;
    }
    // Non-administrators see no cards at all.
    if (!store->IsAdmin())
        return;

    bool erased = false;
    QList<CUserInfoWidget*> cards;
    store->EditUserList([&](XMLUserList& list) {
        USER_LIST_INFO entry{};
        bool erase = false;
        // The erase flag set for the current entry goes into the next GetNextUser call, which is
        // how a rejected entry is dropped from the list.
        for (int r = list.GetFirstUser(&entry); r == 0; r = list.GetNextUser(&entry, erase)) {
            const QString name = FieldString(entry.UserName);
            const QString folder = halvex3::UserFolderPath(name);
            const QString info = folder + QStringLiteral("/userinfo.xml");
            // A name that cannot be a folder of ../User is dropped like an
            // entry without files: nothing is looked up under it.
            erase = folder.isEmpty() || !QFileInfo(info).isFile();
            if (erase) {
                erased = true;
                continue;
            }
            auto* card = new CUserInfoWidget(false, nullptr);
            // The path is passed in the local 8-bit file-name encoding that QFile::encodeName
            // produces.
            card->UserInfo().LoadFile(QFile::encodeName(info).constData());
            const QString data = folder + QStringLiteral("/data.xml");
            card->LoadDeviceInfo(data);
            cards << card;
            card->SetDeviceFile(data);
        }
        return 0;
    });
    // Each card is inserted at index 0, so the display is the reverse of list order: a list A, B,
    // C shows C, B, A.
    for (CUserInfoWidget* card : cards)
        AddUserWidget(card);
    if (erased)
        store->SaveUserList();
}

void CPersonnelManagePage::AddUserWidget(CUserInfoWidget* card)
{
    // UniqueConnection keeps a card that is added again from calling the slot twice.
    connect(card, &CUserInfoWidget::sig_activeWidger, this, &CPersonnelManagePage::slot_activeWidger,
            Qt::UniqueConnection);
    m_listLayout->insertWidget(0, card);
}

void CPersonnelManagePage::slot_activeWidger(CUserInfoWidget* card)
{
    // Clicking a card selects it. Clicking the same card again clears the selection, and clicking
    // another collapses the previous one and selects the new one.
    if (!m_curCard) {
        m_curCard = card;
    } else if (m_curCard == card) {
        m_curCard = nullptr;
    } else {
        m_curCard->SetExpanded(false);
        m_curCard = card;
    }
}

void CPersonnelManagePage::DeleteDirectory(const QString& path)
{
    halvex3::RemoveUserFolder(path);
}

void CPersonnelManagePage::slot_OnBtdDel()
{
    if (!RequireAdmin())
        return;
    if (!m_curCard) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please select one user!");
        return;
    }
    const XMLUserInfo& info = m_curCard->UserInfo();
    // Type 1 is the system manager, which can be neither deleted nor given rights here.
    if (info.UserType == 1) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Administrator can't be deleted!");
        return;
    }
    const QString name = FieldString(info.UserName);
    // The name and id are copied now because the card is deleted before the notice is posted.
    const int id = info.UserID;
    if (!halvex3::Ask(this, Text("System.Prompt"), Text("Tip.Are you sure to delete the user :") + name))
        return;
    const QString folder = halvex3::UserFolderPath(name);
    // An empty path means the name maps to no folder. Nothing is removed from disk, but the user
    // is still deleted from the list.
    if (!folder.isEmpty())
        DeleteDirectory(folder);
    CDataManage::GetInstance()->DeleteUser(id);
    CUserInfoWidget* card = m_curCard;
    // m_curCard is cleared before the delete so it never points at a freed card.
    m_curCard = nullptr;
    // Its store's file went with the folder; nothing is written back.
    card->ReleaseDeviceStore();
    m_listLayout->removeWidget(card);
    delete card;
    CDataManage::GetInstance()->SaveUserList();
    halvex3::PostOperationNotice(Text("User.Del user") + name);
}

void CPersonnelManagePage::slot_OnBtnAdd()
{
    if (!RequireAdmin())
        return;
    m_ui->m_deviceTree->setEnabled(true);
    // Adding starts from no tree checks, an empty device store and a blank user record.
    CUserDeviceModel::GetInstance()->UncheckAll();
    m_editCard->CopyDeviceInfo(nullptr);
    m_editCard->SetUserInfo(XMLUserInfo());
    m_editCard->RefreshInfo();
    m_editCard->show();
    m_scrollArea->hide();
    m_checkStates.clear();
    m_picPath.clear();
    m_ui->m_lbPic->setPixmap(QPixmap());
    SetUIWidget(1);
    m_ui->m_editUserName->clear();
    m_ui->m_editPhone->clear();
    m_ui->m_edPassword->clear();
    m_ui->m_edPasswordCheck->clear();
    m_ui->m_cmbUserType->setItemText(0, Text("User.Normal user"));
    for (QToolButton* b : m_ui->RightButtons())
        b->setChecked(false);
    // Mode 1 makes OK call AddUser. Every rights button is unchecked and enabled for a new user.
    m_mode = 1;
    for (QToolButton* b : m_ui->RightButtons())
        b->setEnabled(true);
}

void CPersonnelManagePage::slot_OnBtnEdit()
{
    if (!RequireAdmin())
        return;
    if (!m_curCard) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please select one user!");
        return;
    }
    const XMLUserInfo& info = m_curCard->UserInfo();
    const bool manager = info.UserType == 1;
    // For a manager, the tree and every rights button are locked, and EditUser keeps the stored
    // rights and devices.
    m_ui->m_deviceTree->setEnabled(!manager);
    // The tree checks are taken from the selected card's store before the working card copies it.
    CheckUserDevices(m_curCard->DeviceStore().get());
    m_editCard->SetUserInfo(info);
    m_editCard->CopyDeviceInfo(m_curCard->DeviceStore());
    m_picPath = FieldString(info.PicturePath);
    m_editCard->show();
    m_ui->m_editUserName->setText(FieldString(info.UserName));
    m_ui->m_editPhone->setText(FieldString(info.UserPhone));
    char plain[halvex3::kPasswordBufferSize] = {};
    // If decryption fails, both password fields come up empty. The buffer is wiped once QString
    // has copied it.
    if (!DecryptPassword(info.UserPassword, plain, sizeof plain))
        plain[0] = '\0';
    m_ui->m_edPassword->setText(QString::fromUtf8(plain));
    m_ui->m_edPasswordCheck->setText(QString::fromUtf8(plain));
    std::memset(plain, 0, sizeof plain);
    m_ui->m_cmbUserType->setItemText(0, Text(manager ? "User.System manager" : "User.Normal user"));
    const auto buttons = m_ui->RightButtons();
    // Bit i of UserPower drives button i. For example, UserPower 5 (binary 101) checks buttons 0
    // and 2.
    for (int bit = 0; bit < 8; ++bit) {
        buttons[size_t(bit)]->setChecked((static_cast<unsigned>(info.UserPower) >> bit) & 1u);
        buttons[size_t(bit)]->setEnabled(!manager);
    }
    m_scrollArea->hide();
    SetUIWidget(2);
    m_mode = 3;
}

void CPersonnelManagePage::CheckUserDevices(XMLDeviceInfo* store)
{
    CUserDeviceModel* model = CUserDeviceModel::GetInstance();
    model->UncheckAll();
    m_checkStates.clear();
    if (!store)
        return;
    DEVICE_INFO info{};
    for (int r = store->GetFirstDevice(&info); r == 0; r = store->GetNextDevice(&info)) {
        // Stored devices with no item in the tree are skipped and get no recorded state.
        QStandardItem* item = model->FindDeviceItem(std::string(halvex3::FieldText(info.Adress)).c_str(), 0);
        if (!item)
            continue;
        // States are keyed by the item's address, which holds only while the model keeps that
        // item.
        m_checkStates[qint64(reinterpret_cast<intptr_t>(item))] = Qt::Checked;
        item->setCheckState(Qt::Checked);
    }
}

void CPersonnelManagePage::slot_OnClickTree(const QModelIndex& index)
{
    m_clickedNode = CUserDeviceModel::NodeOf(index);
    if (!m_clickedNode || !m_clickedNode->item)
        return;
    QStandardItem* clicked = m_clickedNode->item;
    const qint64 key = qint64(reinterpret_cast<intptr_t>(clicked));
    const int state = clicked->checkState();
    // A click that did not change the check box, such as one on the text, emits nothing. Items not
    // seen before count as Unchecked.
    if (state == m_checkStates.value(key, Qt::Unchecked))
        return;
    m_checkStates[key] = state;
    const bool removed = state == Qt::Unchecked;
    // A node with nonzero nKind is one device and emits one signal. Kind 0 is a group node that
    // applies its state to every device of its list.
    if (m_clickedNode->nKind != 0) {
        emit sig_SingleDevice(QString::fromUtf8(m_clickedNode->szAddress), removed);
        return;
    }
    const int group = m_clickedNode->nGroupType;
    CUserDeviceModel* model = CUserDeviceModel::GetInstance();
    const bool decoder = group != 0;
    // Group type 0 walks the encoder items and any other value walks the decoders. For example,
    // unchecking a group of three devices of which two were checked emits two sig_SingleDevice(…,
    // true) and then one sig_AllDevice(true, group).
    for (QStandardItem* item = model->FirstDeviceItem(decoder); item; item = model->NextDeviceItem(decoder)) {
        item->setCheckState(Qt::CheckState(state));
        const USER_TREE_NODE* node = CUserDeviceModel::NodeOf(item);
        if (!node)
            continue;
        const qint64 itemKey = qint64(reinterpret_cast<intptr_t>(item));
        const int before = m_checkStates.value(itemKey, Qt::Unchecked);
        m_checkStates[itemKey] = state;
        if (before != state)
            emit sig_SingleDevice(QString::fromUtf8(node->szAddress), removed);
    }
    emit sig_AllDevice(removed, group);
}

void CPersonnelManagePage::slot_OnBtnEdit2()
{
    const QString file = QFileDialog::getOpenFileName(this, Text("Select File"), QDir::currentPath(),
                                                      QStringLiteral("picture (*.jpg *.png *.jpeg)"));
    if (!file.isEmpty()) {
        const QPixmap picture(file);
        m_ui->m_lbPic->setPixmap(
            picture.scaled(m_ui->m_lbPic->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    // A cancelled dialog returns an empty name, which clears m_picPath so no picture path is
    // stored.
    m_picPath = file;
}

int CPersonnelManagePage::RightsWord() const
{
    int word = 0;
    const auto buttons = m_ui->RightButtons();
    for (int bit = 7; bit >= 0; --bit)
        word = (word << 1) + (buttons[size_t(bit)]->isChecked() ? 1 : 0);
    return word;
}

bool CPersonnelManagePage::PasswordFits(const QString& password)
{
    // The stored form is read back only up to 95 bytes of password.
    if (size_t(password.toUtf8().size()) <= halvex3::kMaxPasswordBytes)
        return true;
    halvex3::WarnKeys(this, "System.Prompt", "Tip.The password is too long!");
    return false;
}

void CPersonnelManagePage::FillRecord(const QString& password, const QString& phone)
{
    XMLUserInfo& info = m_editCard->UserInfo();
    char stored[halvex3::kPasswordBufferSize] = {};
    // The encrypted form is built in a zeroed buffer. The fields are cleared before being set, so
    // no bytes of a longer earlier value remain.
    EncryptPassword(password.toUtf8().constData(), stored, sizeof stored);
    std::memset(info.UserPassword, 0, sizeof info.UserPassword);
    std::memset(info.UserPhone, 0, sizeof info.UserPhone);
    std::memset(info.PicturePath, 0, sizeof info.PicturePath);
    std::memcpy(info.UserPassword, stored, sizeof info.UserPassword);
    halvex3::SetField(info.UserPhone, phone.toUtf8().toStdString());
    // A path that does not fit the field is not cut into another path.
    const QByteArray picture = m_picPath.toUtf8();
    // The strict comparison leaves room for a terminator. A path that is too long leaves the field
    // empty.
    if (size_t(picture.size()) < sizeof info.PicturePath)
        halvex3::SetField(info.PicturePath, picture.toStdString());
}

void CPersonnelManagePage::slot_OnBtnOK()
{
    // After any failure the form stays open for correction. Mode 3 with no selected card returns
    // to the list without saving.
    if (m_mode == 1) {
        if (!AddUser())
            return;
    } else if (m_mode == 3) {
        if (m_curCard && !EditUser())
            return;
    }
    BackToList();
}

bool CPersonnelManagePage::AddUser()
{
    if (!RequireAdmin())
        return false;
    CDataManage* store = CDataManage::GetInstance();
    const QString name = m_ui->m_editUserName->text();
    const QString phone = m_ui->m_editPhone->text();
    const QString password = m_ui->m_edPassword->text();
    if (password != m_ui->m_edPasswordCheck->text()) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please make sure the input password is right!");
        return false;
    }
    // The 63-byte limit is checked on the UTF-8 form that is stored in the name field.
    if (name.isEmpty() || name.toUtf8().size() > 63 || !halvex3::IsValidUserName(name)) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please input the user name!");
        return false;
    }
    const QByteArray nameUtf8 = name.toUtf8();
    const bool listed = store->GetUserList().IsUserExist(nameUtf8.constData());
    // A name is refused if the list has it, or if it matches GetUserName's name ignoring case, for
    // example "ADMIN" against "admin".
    if (listed || name.compare(store->GetUserName(), Qt::CaseInsensitive) == 0) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.The user exists,please change another name!");
        return false;
    }
    // A folder left in ../User (not in the list) is never taken over.
    const QString folder = halvex3::UserFolderPath(name);
    const QFileInfo folderInfo(folder);
    // isSymLink catches a dangling link, for which exists() is false.
    if (folderInfo.exists() || folderInfo.isSymLink()) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.The user exists,please change another name!");
        return false;
    }
    if (!PasswordFits(password))
        return false;

    FillRecord(password, phone);
    XMLUserInfo& info = m_editCard->UserInfo();
    std::memset(info.UserName, 0, sizeof info.UserName);
    halvex3::SetField(info.UserName, nameUtf8.toStdString());
    info.UserType = 0;
    // New users are always type 0, and only the low 8 rights bits are kept.
    info.UserPower = RightsWord() & 0xff;

    USER_LIST_INFO entry{};
    std::memcpy(entry.UserName, info.UserName, sizeof entry.UserName);
    // AddUser gives the new id, or a negative value when the entry cannot be added.
    const int id = store->EditUserList([&entry](XMLUserList& list) { return list.AddUser(&entry); });
    if (id < 0) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.The user exists,please change another name!");
        return false;
    }
    info.UserID = id;

    // The order is info file, then device rights, then list. Short-circuiting skips the later
    // saves once one has failed.
    bool saved = m_editCard->SaveUserInfo() && m_editCard->SaveDeviceRights(true);
    if (saved)
        saved = store->SaveUserList() == 0;
    if (!saved) {
        // Nothing of the failed add stays: no list entry, no folder.
        store->EditUserList([id](XMLUserList& list) { return list.DeleteUser(id); });
        m_editCard->ReleaseDeviceStore();
        halvex3::RemoveUserFolder(folder);
        store->SaveUserList();
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Save user failed!");
        return false;
    }

    // The list gets its own new card, so the working card can be reused for the next add.
    auto* card = new CUserInfoWidget(false, nullptr);
    card->SetUserInfo(info);
    card->CopyDeviceInfo(m_editCard->DeviceStore());
    AddUserWidget(card);
    m_ui->m_deviceTree->setEnabled(false);
    halvex3::PostOperationNotice(Text("User.Add user") + name);
    return true;
}

bool CPersonnelManagePage::EditUser()
{
    if (!RequireAdmin())
        return false;
    const QString password = m_ui->m_edPassword->text();
    if (password != m_ui->m_edPasswordCheck->text()) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please make sure the input password is right!");
        return false;
    }
    if (!PasswordFits(password))
        return false;
    XMLUserInfo& info = m_editCard->UserInfo();
    // The stored rights are read before FillRecord, so a manager's original word can be put back.
    const int storedPower = info.UserPower;
    FillRecord(password, m_ui->m_editPhone->text());
    // A system manager's rights are not the form's to change.
    info.UserPower = info.UserType == 1 ? storedPower : RightsWord();
    // A system manager's device list cannot be changed here (the tree is
    // locked); it is not rewritten, so its device identifiers, which the
    // manager's other files refer to, stay as they are.
    const bool devicesSaved = info.UserType == 1 || m_editCard->SaveDeviceRights(false);
    if (!m_editCard->SaveUserInfo() || !devicesSaved) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Save user failed!");
        return false;
    }
    // The selected card takes the new record and devices only after both saves succeeded.
    m_curCard->SetUserInfo(info);
    m_curCard->CopyDeviceInfo(m_editCard->DeviceStore());
    halvex3::PostOperationNotice(Text("User.Edit user") + FieldString(info.UserName));
    return true;
}

void CPersonnelManagePage::BackToList()
{
    m_editCard->hide();
    m_scrollArea->show();
    // Views 3 and 4 lead to the same list layout. BackToList and slot_OnBtnCancel differ only in
    // the value they pass.
    SetUIWidget(3);
    m_ui->m_deviceTree->setEnabled(false);
}

void CPersonnelManagePage::slot_OnBtnCancel()
{
    m_editCard->hide();
    m_scrollArea->show();
    SetUIWidget(4);
    m_ui->m_deviceTree->setEnabled(false);
}

// The Update button is always hidden, and clicking it does nothing.
void CPersonnelManagePage::slot_OnBtnUpdate() {}
