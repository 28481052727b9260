// One user of the client as a card: a header with picture, name, type, phone
// and function rights, and under it (foldable) the table of the devices the
// user may see. The card also carries the user's stored data, userinfo.xml
// and the user's own data.xml, and writes them back into the user's folder.
//
// The device store may be shared: the page's working card takes over the
// store of the card it edits, and hands it back after the save. The store is
// reference-counted and released once, by whichever card lets go last; it
// writes only a change that was not saved yet.
#pragma once

#include "data/deviceinfo.h"
#include "data/userfiles.h"

#include <QByteArray>
#include <QFrame>
#include <QMap>
#include <QString>

#include <memory>

class CElasticWnd;
class QLabel;
class QTableWidget;
class QWidget;
class XMLDeviceInfo;

class CUserInfoWidget : public QFrame {
    Q_OBJECT
public:
    explicit CUserInfoWidget(bool expanded, QWidget* parent = nullptr);
    ~CUserInfoWidget() override;

    void SetUserInfo(XMLUserInfo info);
    XMLUserInfo& UserInfo() { return m_userInfo; }
    const XMLUserInfo& UserInfo() const { return m_userInfo; }
    void RefreshInfo();
    void SetExpanded(bool expanded);
    bool IsExpanded() const;

    // Writes userinfo.xml into the user's folder (made 0700 when missing),
    // and the remembered login password for a system manager when that
    // user is the remembered one. False when the folder or file could not
    // be written (or the name cannot be a folder).
    bool SaveUserInfo();
    // Writes the shown devices, in ascending address order, into the user's
    // data.xml: a new user's store gets the path in the user's folder first.
    // False when the file could not be written.
    bool SaveDeviceRights(bool newUser);
    void LoadDeviceInfo(const QString& path);
    void SetDeviceFile(const QString& path);
    // Shares the other store (a null one gives an empty store without file)
    // and redraws.
    void CopyDeviceInfo(std::shared_ptr<XMLDeviceInfo> other);
    std::shared_ptr<XMLDeviceInfo> DeviceStore() const { return m_deviceStore; }
    // Lets go of the store without saving anything (the page's teardown).
    void ReleaseDeviceStore();

    // What the card shows (tests and the page read it).
    QTableWidget* DeviceTable() const { return m_tableDevice; }
    QString PowerText() const;
    QString NameText() const;
    QString TypeText() const;
    QList<DEVICE_INFO> ShownDevices() const { return m_devices.values(); }

    // The rights text of a rights word, as the header shows it.
    static QString RightsText(int power);

signals:
    void sig_activeWidger(CUserInfoWidget* card);

public slots:
    void slot_activeWidget();
    void slot_SingleDevice(QString address, bool remove);
    void slot_AllDevice(bool removed, int group);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupUi();
    void SetTexts();
    void AddDeviceRow(DEVICE_INFO info);
    void RemoveDeviceRow(const QString& address);
    QString FolderPath() const;

    CElasticWnd* m_panel = nullptr;
    bool m_expandedByDefault = false;
    XMLUserInfo m_userInfo;
    std::shared_ptr<XMLDeviceInfo> m_deviceStore;
    // Keyed by the address's bytes, so iteration is in ascending byte order.
    QMap<QByteArray, DEVICE_INFO> m_devices;

    QWidget* m_baseInfoWidget = nullptr;
    QLabel* m_lbPicture = nullptr;
    QLabel* m_lbUserName1 = nullptr;
    QLabel* m_lbUserName = nullptr;
    QLabel* m_lbNameType1 = nullptr;
    QLabel* m_lbNameType = nullptr;
    QLabel* m_lbPower1 = nullptr;
    QLabel* m_lbPower = nullptr;
    QLabel* m_lbPhone1 = nullptr;
    QLabel* m_lbPhone = nullptr;
    QTableWidget* m_tableDevice = nullptr;
};
