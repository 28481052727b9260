// The user card: header texts, the device table, the files it writes and
// the remembered password it may update.
#include "userpages_fixture.h"

#include "data/textfield.h"
#include "data/xmldeviceinfo.h"
#include "manage/userinfowidget.h"

#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>

namespace up {
namespace {

using Card = Installation;

// Every record has id 7 and the same stored password string, which the remembered-password case
// later expects to find copied into Config.ini.
XMLUserInfo Record(const char* name, int type, int power)
{
    XMLUserInfo info;
    halvex3::SetField(info.UserName, name);
    halvex3::SetField(info.UserPassword, "A029105A400FDE69");
    info.UserID = 7;
    info.UserType = type;
    info.UserPower = power;
    return info;
}

TEST_F(Card, HeaderRightsTextAndDeviceTable)
{
    struct Case {
        int power;
        QString text;
    };
    // Power 0 gives empty text, 2 gives a single name after a leading space, and 17 gives two
    // names joined by a comma.
    for (const Case& c : {Case{0, ""}, Case{2, " " + Text("User.Playback")},
                          Case{17, Text("User.Real Monitor") + "," + Text("User.Device Manage")}})
        EXPECT_EQ(CUserInfoWidget::RightsText(c.power), c.text) << c.power;

    devices = DeviceXml(1, "Gate", "10.0.0.9", 5) + DeviceXml(2, "Cam", "10.0.0.10", 2) +
              DeviceXml(3, "Twin", "10.0.0.9", 1) + DeviceXml(4, "Wall", "10.0.0.20", 3);
    LoginAs();
    CUserInfoWidget card(false);
    card.SetUserInfo(Record("bob", 0, 17));
    card.LoadDeviceInfo(QString::fromStdString(Velum("data.xml")));
    EXPECT_EQ(card.NameText(), "bob");
    EXPECT_EQ(card.TypeText(), Text("User.Normal user"));
    EXPECT_EQ(card.PowerText(), CUserInfoWidget::RightsText(17));
    // One row per address; the first device with it wins.
    QTableWidget* table = card.DeviceTable();
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), "Gate");
    EXPECT_EQ(table->item(0, 2)->text(), Text("Dev.DVR"));
    EXPECT_EQ(table->item(1, 2)->text(), Text("Dev.IPC"));
    EXPECT_EQ(table->item(2, 2)->text(), Text("Dev.Decoder"));
    // Checking a listed address adds nothing; removing an unlisted one changes nothing.
    card.slot_SingleDevice("10.0.0.9", false);
    card.slot_SingleDevice("10.9.9.9", true);
    EXPECT_EQ(table->rowCount(), 3);
    // Removing a listed address drops its row: three rows become two.
    card.slot_SingleDevice("10.0.0.10", true);
    EXPECT_EQ(table->rowCount(), 2);
}

TEST_F(Card, SavesDevicesInAddressOrderWithFreshIdentifiers)
{
    LoginAs();
    CUserInfoWidget work(true);
    work.SetUserInfo(Record("bob", 0, 3));
    // A null source gives the work card an empty store, so the refresh shows no rows.
    work.CopyDeviceInfo(nullptr);
    work.RefreshInfo();
    EXPECT_EQ(work.DeviceTable()->rowCount(), 0);
    work.slot_SingleDevice("10.0.0.9", false);
    work.slot_SingleDevice("10.0.0.10", false);
    // The user record is saved before the device rights, which then write bob/data.xml.
    ASSERT_TRUE(work.SaveUserInfo());
    ASSERT_TRUE(work.SaveDeviceRights(true));

    const std::string data = User("bob/data.xml");
    const auto xpath = [&](const std::string& expr) { return XPath(data, expr); };
    EXPECT_EQ(xpath("string(/DeviceInfo/Device[1]/@Adress)"), "10.0.0.10");
    EXPECT_EQ(xpath("string(/DeviceInfo/Device[2]/@Adress)"), "10.0.0.9");
    EXPECT_EQ(xpath("string(/DeviceInfo/Device[1]/@ID)"), "1");
    EXPECT_EQ(xpath("string(/DeviceInfo/Device[2]/@ID)"), "2");
    // After masking with perms::all, the folder must be exactly 0700 and the data file exactly
    // 0600.
    EXPECT_EQ(std::filesystem::status(User("bob")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A second card takes the store over: both show it, and it is released
    // once (AddressSanitizer watches the double release).
    auto* shown = new CUserInfoWidget(false);
    // The second card copies the work card's store pointer rather than its rows, so both cards
    // report the same object.
    shown->SetUserInfo(work.UserInfo());
    shown->CopyDeviceInfo(work.DeviceStore());
    EXPECT_EQ(shown->DeviceTable()->rowCount(), 2);
    EXPECT_EQ(work.DeviceStore().get(), shown->DeviceStore().get());
    delete shown;
    // After the second card is deleted, the work card's store still exists and still points at the
    // saved file.
    EXPECT_EQ(work.DeviceStore()->Path(), data);
}

TEST_F(Card, RememberedPasswordFollowsOnlyTheRememberedManager)
{
    LoginAs();
    struct Case {
        const char* user;
        int type;
        const char* loginUser;
        bool remember;
        bool written;
    };
    // Only the first case writes: a manager (type 1) whose name matches the login user with case
    // ignored ("BOSS"), and whose password is remembered. Any other user, remember=false, or a
    // normal user (type 0) leaves PW as "OLD".
    for (const Case& c : {Case{"boss", 1, "BOSS", true, true}, Case{"boss", 1, "velum", true, false},
                          Case{"boss", 1, "boss", false, false}, Case{"bob", 0, "bob", true, false}}) {
        // The global Config.ini is rewritten for each case, so every case starts with PW=OLD.
        const std::string global = User("Config.ini");
        WriteFile(global, std::string("[Login]\nUser=") + c.loginUser + "\nRemeberPW=" +
                              (c.remember ? "true" : "false") + "\nPW=OLD\n");
        CUserInfoWidget card(false);
        card.SetUserInfo(Record(c.user, c.type, 0));
        ASSERT_TRUE(card.SaveUserInfo());
        // Opened only after the save, so it reads what SaveUserInfo wrote.
        const QSettings config(QString::fromStdString(global), QSettings::IniFormat);
        EXPECT_EQ(config.value("Login/PW").toString(), c.written ? "A029105A400FDE69" : "OLD")
            << c.user << " " << c.loginUser;
    }
}

TEST_F(Card, HeaderClicks)
{
    LoginAs();
    // Sends a left-button event at (5,5) directly with sendEvent, so the card has reacted before
    // the next assertion.
    const auto click = [](QWidget* w, QEvent::Type type) {
        QMouseEvent e(type, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    CUserInfoWidget user(false);
    // Each header event that changes the expansion emits sig_activeWidger once, giving two for the
    // press and double click below.
    QSignalSpy active(&user, &CUserInfoWidget::sig_activeWidger);
    QWidget* header = user.findChild<QWidget*>("m_baseInfoWidget");
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(user.IsExpanded());
    // A double click arrives as a press and a double click: open, then fold.
    click(header, QEvent::MouseButtonPress);
    EXPECT_TRUE(user.IsExpanded());
    click(header, QEvent::MouseButtonDblClick);
    EXPECT_FALSE(user.IsExpanded());
    EXPECT_EQ(active.count(), 2);

    // On a work card a second press leaves the card open; it does not fold the way the double
    // click did on the user card.
    CUserInfoWidget work(true);
    QWidget* workHeader = work.findChild<QWidget*>("m_baseInfoWidget");
    click(workHeader, QEvent::MouseButtonPress);
    click(workHeader, QEvent::MouseButtonPress);
    EXPECT_TRUE(work.IsExpanded());
}

} // namespace
} // namespace up
