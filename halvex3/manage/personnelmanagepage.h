// The user-management page: the administrator's list of the client's user
// accounts as cards, and the form that adds or edits one (name, password,
// phone, picture, function rights and, through the rights tree, the devices
// the user may see). Only the built-in administrator (any letter case) gets
// the list, and every add, edit and delete checks that again.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

#include <array>

class CMyToolBox;
class CUserInfoWidget;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QModelIndex;
class QScrollArea;
class QToolButton;
class QTreeView;
class QVBoxLayout;
class XMLDeviceInfo;
struct USER_TREE_NODE;

// The page's widgets, by their object names.
struct PersonnelManageUi {
    QWidget* Options = nullptr;
    QVBoxLayout* optionsLayout = nullptr;
    QTreeView* m_deviceTree = nullptr;
    QWidget* m_regionWidget = nullptr;
    QVBoxLayout* rightColumn = nullptr;
    QWidget* m_editWidget = nullptr;
    QGridLayout* formGrid = nullptr;
    QLabel* m_lbUserName = nullptr;
    QLabel* m_lbPassword = nullptr;
    QLabel* m_lbPasswordRedefine = nullptr;
    QLabel* m_lbType = nullptr;
    QLabel* m_lbphone = nullptr;
    QLabel* m_lbPower = nullptr;
    QLineEdit* m_editUserName = nullptr;
    QLineEdit* m_edPassword = nullptr;
    QLineEdit* m_edPasswordCheck = nullptr;
    QLineEdit* m_editPhone = nullptr;
    QComboBox* m_cmbUserType = nullptr;
    QLabel* m_lbPic = nullptr;
    QToolButton* m_btnEdit_2 = nullptr;
    // Bit order of the rights word: monitor, playback, PTZ, backup, device
    // management, decoders, alarm linkage, e-map.
    QToolButton* m_btnMonitor = nullptr;
    QToolButton* m_btnPlayback = nullptr;
    QToolButton* m_btnPtz = nullptr;
    QToolButton* m_btnBackUp = nullptr;
    QToolButton* m_btnDeviceMag = nullptr;
    QToolButton* m_btnDecod = nullptr;
    QToolButton* m_btnAlarm = nullptr;
    QToolButton* m_btnEmap = nullptr;
    QWidget* bottom = nullptr;
    QToolButton* m_btnUpdate = nullptr;
    QToolButton* m_btnAdd = nullptr;
    QToolButton* m_btnDelete = nullptr;
    QToolButton* m_btnEdit = nullptr;
    QToolButton* m_btnOk = nullptr;
    QToolButton* m_btnCancel = nullptr;

    std::array<QToolButton*, 8> RightButtons() const
    {
        return {m_btnMonitor, m_btnPlayback, m_btnPtz, m_btnBackUp, m_btnDeviceMag, m_btnDecod, m_btnAlarm, m_btnEmap};
    }
    void setupUi(QWidget* page);
};

class CPersonnelManagePage : public QWidget {
    Q_OBJECT
public:
    explicit CPersonnelManagePage(QWidget* parent = nullptr);
    ~CPersonnelManagePage() override;

    const PersonnelManageUi& Ui() const { return *m_ui; }
    CUserInfoWidget* EditCard() const { return m_editCard; }
    CUserInfoWidget* CurrentCard() const { return m_curCard; }
    // The user cards, top first.
    QList<CUserInfoWidget*> Cards() const;
    QScrollArea* ScrollArea() const { return m_scrollArea; }
    int Mode() const { return m_mode; }

    // The rights word the eight buttons give (bit 0 = m_btnMonitor).
    int RightsWord() const;
    void CheckUserDevices(XMLDeviceInfo* store);

signals:
    void sig_SingleDevice(QString address, bool removed);
    void sig_AllDevice(bool removed, int group);

public slots:
    void SetUIWidget(int view);
    void slot_OnBtnAdd();
    void slot_OnBtdDel();
    void slot_OnBtnEdit();
    void slot_OnBtnOK();
    void slot_OnBtnCancel();
    void slot_OnBtnUpdate();
    void slot_OnClickTree(const QModelIndex& index);
    void slot_activeWidger(CUserInfoWidget* card);
    void slot_OnBtnEdit2();

private:
    void SetUIText();
    void InitUserList();
    void AddUserWidget(CUserInfoWidget* card);
    void DeleteDirectory(const QString& path);
    // The administrator's slots refuse everyone else.
    bool RequireAdmin();
    // A typed password that its stored form can carry; warns otherwise.
    bool PasswordFits(const QString& password);
    void FillRecord(const QString& password, const QString& phone);
    bool AddUser();
    bool EditUser();
    void BackToList();

    PersonnelManageUi* m_ui = nullptr;
    CMyToolBox* m_toolBox = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QWidget* m_listWidget = nullptr;
    const USER_TREE_NODE* m_clickedNode = nullptr;
    CUserInfoWidget* m_editCard = nullptr;
    CUserInfoWidget* m_curCard = nullptr;
    QMap<qint64, int> m_checkStates;
    int m_mode = 0;
    QString m_picPath;
};
