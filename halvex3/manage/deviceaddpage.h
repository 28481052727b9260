// CDeviceAddPage: the device list of the logged-in user with a form below it.
// The device management page switches it between the encoder list, the
// decoder list and the LAN search list. Devices are read from the data store
// and added, changed and removed through the main window, which updates the
// store and data.xml and tells the device tree, the playback dialog and the
// rights model. Every change that succeeds is posted to the operation log.
//
// Threads: GUI thread only. The search result slot is reached through a
// queued signal of the device management page.
#pragma once

#include "data/deviceinfo.h"

#include <QString>
#include <QWidget>

#include <cstdint>

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

// The widgets of the page, by their object names.
struct CDeviceAddPageForm {
    QVBoxLayout* mainLayout = nullptr;
    QTableWidget* m_tableWidget = nullptr;
    QWidget* m_devInfoWidget = nullptr;
    QGridLayout* formLayout = nullptr;
    QLabel* labeldevname = nullptr;
    QLineEdit* m_devName = nullptr;
    QLabel* labelmodel = nullptr;
    QComboBox* m_cmbDevModel = nullptr;
    QLabel* labeldevtype = nullptr;
    QComboBox* m_cmbDevType = nullptr;
    QLabel* labeldevlogintype = nullptr;
    QComboBox* m_cmbLoginType = nullptr;
    QLabel* labemac_serial = nullptr;
    QLineEdit* m_macAdd = nullptr;
    QLabel* labeldevip = nullptr;
    QLineEdit* m_devIp = nullptr;
    QLabel* labeldevport = nullptr;
    QLineEdit* m_devPort = nullptr;
    QLabel* labeldevusername = nullptr;
    QLineEdit* m_userName = nullptr;
    QLabel* labeldevpwd = nullptr;
    QLineEdit* m_passWord = nullptr;
    QWidget* m_btnWidget = nullptr;
    QHBoxLayout* buttonLayout = nullptr;
    QToolButton* m_btnsearch = nullptr;
    QToolButton* m_btnAdd = nullptr;
    QToolButton* m_btnEdit = nullptr;
    QToolButton* m_btnDel = nullptr;
    QToolButton* m_btnReset = nullptr;

    void setupUi(QWidget* page);
};

class CDeviceAddPage : public QWidget {
    Q_OBJECT
public:
    enum PageType { PageEncoder = 0, PageDecoder = 1, PageSearch = 2 };
    enum EditMode { ModeNone = 0, ModeAdd = 1, ModeDeleted = 2, ModeEdit = 3, ModeSearched = 4, ModeSaved = 5 };
    static constexpr int kSearchTimeoutMs = 5000;
    // Item role of a search row's name: the plug-in key that found it.
    static constexpr int kSearchKeyRole = Qt::UserRole + 2;

    explicit CDeviceAddPage(QWidget* parent = nullptr);
    ~CDeviceAddPage() override;

    void SetPageType(int pageType);

    // How long the search button stays disabled when no result comes
    // (default kSearchTimeoutMs); read at each search.
    void SetSearchTimeoutMs(int ms) { m_searchTimeoutMs = ms; }

    const CDeviceAddPageForm* Form() const { return m_ui; }
    int PageTypeShown() const { return m_nPageType; }
    int EditModeNow() const { return m_nEditMode; }
    long CurrentDeviceId() const { return m_lCurDevId; }
    QTimer* SearchTimer() const { return m_pSearchTimer; }

public slots:
    void slot_Onadd();
    void slot_Ondel();
    void slot_Onedit();
    void slot_Onreset();
    void slot_Onsearch();
    void slot_onCmbDevModel(int index);
    void slot_OnListSelected(int row, int column);
    void slot_OnChangeLoginType(int index);
    void slot_searchResult(int result, int sdkKey);
    void slot_timerOut();

private:
    void InitWidget();
    void SetUIText();
    void SetEditEnabled(bool enable, bool editing);
    void SetButtonsVisible(int pageType);
    void LoadDeviceList();
    void ClearTable();
    void ShowDeviceInfo(const QString& name);
    void SelectDeviceType(int type);
    void LoadSearchResults(int sdkKey);
    void AppendSearchResults(int sdkKey);
    void AddCheckedSearchResults();

    // The save checks of the form; false after the warning was shown.
    bool CheckForm(bool verifySerial);
    // One table row for a device; the name item carries the id when
    // `withId`, else a check box.
    void AppendRow(const DEVICE_INFO& info, bool withId);
    // The operation-log notice: the translated prefix and the detail, stamped
    // `when` (seconds since 1970; 0: now).
    static void PostOperateNotice(const QString& prefixKey, const QString& detail, int64_t when = 0);

    CDeviceAddPageForm* m_ui = nullptr;
    QTimer* m_pSearchTimer = nullptr;
    int m_nPageType = PageEncoder;
    long m_lCurDevId = 0;
    int m_nEditMode = ModeNone;
    // Set while a save runs: the DDNS check keeps events moving, and a second
    // click must not start a second save.
    bool m_bSaving = false;
    int m_searchTimeoutMs = kSearchTimeoutMs;
};
