// The user-management page as the administrator drives it: the add checks,
// the files a new user gets, the login of that user, edit and delete rules,
// and hostile list entries.
#include "userpages_fixture.h"

#include "data/xmldeviceinfo.h"
#include "mainwindow/mainwidget.h"
#include "mainwindow/mainwidgetform.h"
#include "manage/personnelmanagepage.h"
#include "manage/userinfowidget.h"
#include "mainwindow/userpagesentry.h"
#include "app/logindialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItem>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeView>

#include <sys/stat.h>

namespace up {
namespace {

namespace fs = std::filesystem;

// The tests drive CPersonnelManagePage directly, calling its slots as its buttons would; message
// boxes go to boxes instead of the screen.
class Page : public Installation {
protected:
    void TearDown() override
    {
        // The page is destroyed before the installation's own teardown runs.
        page.reset();
        Installation::TearDown();
    }
    void Open(const QString& login = QStringLiteral("velum"))
    {
        // The login comes first, so the page is built for that user; the default, velum, is the
        // user who manages the others in these tests.
        LoginAs(login);
        page = std::make_unique<CPersonnelManagePage>();
    }
    const PersonnelManageUi& ui() { return page->Ui(); }
    // All four fields are set each time, so an omitted phone clears whatever the form held.
    void Fill(const QString& name, const QString& password, const QString& check, const QString& phone = {})
    {
        ui().m_editUserName->setText(name);
        ui().m_edPassword->setText(password);
        ui().m_edPasswordCheck->setText(check);
        ui().m_editPhone->setText(phone);
    }
    // Checks the device's row as a click on its box would, and reports the click.
    void ClickRow(QStandardItem* item, Qt::CheckState state)
    {
        // ASSERT_NE returns from this helper on a missing item, before the slot could get an
        // invalid index.
        ASSERT_NE(item, nullptr);
        item->setCheckState(state);
        // The check state is set first because the slot is what the view calls after the box has
        // already changed.
        page->slot_OnClickTree(item->index());
    }
    std::string Sqlite(const std::string& sql)
    {
        // Returns what sqlite3 prints for the statement, run on ProcessInfo.db in the user folder.
        return RunCommand({"sqlite3", User("ProcessInfo.db"), sql}).output;
    }
    // A normal user written by hand, listed with id `id`.
    void HandUser(const std::string& name, int id, int type = 0, int power = 0)
    {
        fs::create_directories(User(name));
        WriteFile(User(name + "/userinfo.xml"), UserInfoXml(name, id, type, power));
        WriteFile(User(name + "/data.xml"), DeviceListXml(DeviceXml(1, "Gate", "10.0.0.9"), 2));
    }

    BoxAnswerer boxes;
    std::unique_ptr<CPersonnelManagePage> page;
};

// The cases run in order and each must raise exactly one prompt, so they also show which check
// wins when several apply: the first case has an empty name, yet the password mismatch is
// reported.
TEST_F(Page, AddRefusesInTheOrderOfItsChecks)
{
    HandUser("bob", 2);
    fs::create_directories(User("ghost"));  // a folder nobody lists
    userList = "<Userinfo><GlobalID ID=\"3\"/><User UserID=\"1\" UserName=\"velum\"/>"
               "<User UserID=\"2\" UserName=\"bob\"/></Userinfo>";
    Open();
    const std::string listBefore = ReadFile(Velum("userlist.xml"));
    struct Case {
        QString name, password, check;
        const char* key;
    };
    const QString tooLong(32, QChar(0x4E2D));  // 96 bytes in UTF-8
    for (const Case& c : {
             // Names match existing users whatever their case, a folder with no list entry still
             // makes its name taken, and a name containing a slash is refused as if it were empty.
             Case{"", "a", "b", "Tip.Please make sure the input password is right!"},
             Case{"", "", "", "Tip.Please input the user name!"},
             Case{"a/b", "", "", "Tip.Please input the user name!"},
             Case{"BoB", "", "", "Tip.The user exists,please change another name!"},
             Case{"VeLuM", "", "", "Tip.The user exists,please change another name!"},
             Case{"Ghost", "", "", "Tip.The user exists,please change another name!"},
             Case{"carol", tooLong, tooLong, "Tip.The password is too long!"},
         }) {
        // Each case reopens the add form and clears earlier prompts, so only this case's box is
        // counted.
        page->slot_OnBtnAdd();
        Fill(c.name, c.password, c.check);
        boxes.Clear();
        page->slot_OnBtnOK();
        ASSERT_EQ(boxes.texts.size(), 1u) << c.key;
        EXPECT_EQ(boxes.texts[0], Text(c.key));
        EXPECT_EQ(boxes.titles[0], Text("System.Prompt"));
        EXPECT_TRUE(ui().m_editWidget->isVisibleTo(page.get())) << c.key;  // the form stays open
        EXPECT_EQ(ui().m_editUserName->text(), c.name);
    }
    // After every refusal nothing was saved: the list file is byte-identical, no carol folder
    // exists and ghost's folder is still empty.
    EXPECT_EQ(page->Cards().size(), 2);  // velum and bob
    EXPECT_EQ(ReadFile(Velum("userlist.xml")), listBefore);
    EXPECT_FALSE(fs::exists(User("carol")));
    EXPECT_TRUE(fs::is_empty(User("ghost")));
    EXPECT_TRUE(TakeNotices().empty());
}

TEST_F(Page, AddedUserHasItsFilesAndLogsInToExactlyItsDevices)
{
    Open();
    QSignalSpy single(page.get(), &CPersonnelManagePage::sig_SingleDevice);
    QSignalSpy all(page.get(), &CPersonnelManagePage::sig_AllDevice);
    ui().m_btnDeviceMag->setChecked(true);  // left over from an earlier edit
    page->slot_OnBtnAdd();
    // Adding enables the device tree whatever state that button was left in.
    EXPECT_TRUE(ui().m_deviceTree->isEnabled());
    Fill("Bob", "123456", "123456", "555-1");
    ui().m_btnMonitor->setChecked(true);
    ui().m_btnAlarm->setChecked(true);

    // A group click: one signal per device that changed, then the group's.
    CUserDeviceModel* model = CUserDeviceModel::GetInstance();
    ClickRow(model->FindDeviceItem("10.0.0.9", 0), Qt::Checked);
    ASSERT_EQ(single.count(), 1);
    ClickRow(model->EncoderGroup(), Qt::Checked);
    ASSERT_EQ(single.count(), 2);  // 10.0.0.9 was checked already
    EXPECT_EQ(single.at(1).at(0).toString(), "10.0.0.10");
    ASSERT_EQ(all.count(), 1);
    EXPECT_EQ(all.at(0).at(0).toBool(), false);
    EXPECT_EQ(all.at(0).at(1).toInt(), 0);
    ClickRow(model->FindDeviceItem("10.0.0.9", 0), Qt::Unchecked);
    EXPECT_TRUE(single.last().at(1).toBool());
    // A click that leaves the box as it was says nothing.
    page->slot_OnClickTree(model->FindDeviceItem("10.0.0.10", 0)->index());
    EXPECT_EQ(single.count(), 3);
    ClickRow(model->FindDeviceItem("10.0.0.20", 0), Qt::Checked);

    // OK with valid input raises no box and disables the tree again; the new card is first because
    // cards show in reverse list order.
    page->slot_OnBtnOK();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(ui().m_deviceTree->isEnabled());
    ASSERT_EQ(page->Cards().size(), 2);
    EXPECT_EQ(page->Cards().first()->NameText(), "Bob");
    EXPECT_EQ(TakeNotices(), std::vector<std::string>{(Text("User.Add user") + "Bob").toStdString()});

    // The folder is the lower-cased name; owner-only.
    const std::string info = User("bob/userinfo.xml");
    const std::string data = User("bob/data.xml");
    // Both written files must be well-formed XML.
    EXPECT_EQ(RunCommand({"xmllint", "--noout", info}).exitCode, 0);
    EXPECT_EQ(RunCommand({"xmllint", "--noout", data}).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(stat(User("bob").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The rewritten user list is owner-only as well.
    for (const std::string& f : {info, data, Velum("userlist.xml")}) {
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    // The script prints, line by line: the root tag and its attribute names in written order, the
    // saved fields, the password decrypted with Blowfish in ECB mode under the key in the script
    // with trailing zero bytes stripped, the list's GlobalID and users, and the IDs and addresses
    // in data.xml. Blowfish is taken from whichever module the installed cryptography package
    // keeps it in.
    const std::string out = Python(
        "import sys\n"
        "from xml.dom import minidom\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "r = minidom.parse(sys.argv[1] if len(sys.argv) > 1 else '" + info + "').documentElement\n"
        "print(r.tagName, ','.join(r.attributes.keys()))\n"
        "print(r.getAttribute('UserName'), r.getAttribute('UserType'), r.getAttribute('UserID'),"
        " r.getAttribute('UserPower'), r.getAttribute('UserPhone'))\n"
        "try:\n"
        "    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish\n"
        "except ImportError:\n"
        "    Blowfish = algorithms.Blowfish\n"
        "d = Cipher(Blowfish(bytes.fromhex('5A3C7E91B4D2068F')), modes.ECB()).decryptor()\n"
        "p = d.update(bytes.fromhex(r.getAttribute('UserPassword'))) + d.finalize()\n"
        "print(p.rstrip(b'\\0').decode())\n"
        "l = minidom.parse('" + Velum("userlist.xml") + "').documentElement\n"
        "print(l.getElementsByTagName('GlobalID')[0].getAttribute('ID'),"
        " [(u.getAttribute('UserID'), u.getAttribute('UserName')) for u in l.getElementsByTagName('User')])\n"
        "ds = minidom.parse('" + data + "').getElementsByTagName('Device')\n"
        "print([(e.getAttribute('ID'), e.getAttribute('Adress')) for e in ds])\n");
    // The decrypted password equals the typed one, the new user got id 2 while the list's GlobalID
    // is now 3, and its two devices are saved with IDs 1 and 2 and their addresses.
    EXPECT_EQ(out,
              "Userinfo UserName,PicturePath,UserPhone,UserPassword,UserID,UserType,UserPower\n"
              "Bob 0 2 65 555-1\n"
              "123456\n"
              "3 [('1', 'velum'), ('2', 'Bob')]\n"
              "[('1', '10.0.0.10'), ('2', '10.0.0.20')]\n");

    // The new user logs in, with that password only, and sees exactly its devices.
    page.reset();
    // Each call uses a fresh dialog and reports whether it accepted the name and password after
    // its OK button was clicked.
    const auto login = [](const QString& name, const QString& password) {
        LoginDialog dialog;
        dialog.userBox()->setEditText(name);
        dialog.passwordEdit()->setText(password);
        dialog.okButton()->click();
        return dialog.result() == QDialog::Accepted;
    };
    // A password one character short is refused.
    EXPECT_FALSE(login("Bob", "12345"));
    ASSERT_TRUE(login("Bob", "123456"));
    CDataManage* store = CDataManage::GetInstance();
    std::vector<std::string> seen;
    // Only the two checked devices are loaded for the new user, in this order.
    for (const DEVICE_INFO& d : store->GetDevices())
        seen.emplace_back(d.Adress);
    EXPECT_EQ(seen, (std::vector<std::string>{"10.0.0.10", "10.0.0.20"}));
    EXPECT_FALSE(store->IsAdmin());
    EXPECT_TRUE(store->HasRight(CDataManage::RightAlarmLink));
    EXPECT_FALSE(store->HasRight(CDataManage::RightPlayback));

    // Its main window offers no user page; the playback and device tabs follow its rights.
    MAINWIDGET_SERVICES s;
    // No plugins and no modules are loaded, so only pages built into the main window can appear.
    s.loadPlugins = false;
    s.moduleFactory = [](int, CLogicMdl*) -> CProcessBase* { return nullptr; };
    s.closeWaitMs = 3000;
    // The user pages are installed into the services before they are set, so the hidden tabs and
    // the missing page follow from the user's rights.
    InstallUserPages(s);
    CMainWidget::SetServices(s);
    {
        CMainWidget window(nullptr);
        EXPECT_TRUE(window.Form()->tabpage_PersonnelManage->isHidden());
        EXPECT_TRUE(window.Form()->tabpage_PlayBack->isHidden());
        EXPECT_TRUE(window.Form()->tabpage_DevManage->isHidden());
        window.slot_ChangePage(CMainWidget::PagePersonnel);
        // Asking for the personnel page still creates none for this user.
        EXPECT_EQ(window.Page(CMainWidget::PagePersonnel), nullptr);
    }
    // The window's scope ends first, so it is destroyed before the services are reset for later
    // tests.
    CMainWidget::SetServices({});
}

TEST_F(Page, FailedSaveLeavesNoTrace)
{
    // Two ways a save fails: ../User read-only (the folder cannot be made),
    // and a user list that cannot be replaced (after the user's files were
    // written, which are then taken back).
    for (const bool readOnly : {true, false}) {
        if (readOnly && geteuid() == 0)
            continue;  // root writes into a read-only folder
        page.reset();
        Open();
        if (!readOnly) {
            // A directory at the list's path makes the list impossible to replace, while the
            // user's own folder can still be created.
            fs::remove(Velum("userlist.xml"));
            fs::create_directory(Velum("userlist.xml"));
        }
        page->slot_OnBtnAdd();
        Fill("carol", "x", "x");
        ClickRow(CUserDeviceModel::GetInstance()->FindDeviceItem("10.0.0.9", 0), Qt::Checked);
        boxes.Clear();
        // Only from just before OK, User allows owner read and exec only, so no folder can be
        // created inside it.
        if (readOnly)
            fs::permissions(User(""), fs::perms::owner_read | fs::perms::owner_exec,
                fs::perm_options::replace | fs::perm_options::nofollow);
        page->slot_OnBtnOK();
        // Permissions are restored right after OK and before any ASSERT, which would return early
        // and leave User unwritable for the next iteration and teardown.
        fs::permissions(User(""), fs::perms::owner_all, fs::perm_options::replace | fs::perm_options::nofollow);
        ASSERT_EQ(boxes.texts.size(), 1u) << readOnly;
        EXPECT_EQ(boxes.texts[0], Text("Tip.Save user failed!"));
        EXPECT_FALSE(fs::exists(User("carol")));
        EXPECT_FALSE(CDataManage::GetInstance()->GetUserList().IsUserExist("carol"));
        // Only velum's card remains, and the form stays open for another try.
        EXPECT_EQ(page->Cards().size(), 1);
        EXPECT_TRUE(ui().m_editWidget->isVisibleTo(page.get()));
        EXPECT_TRUE(TakeNotices().empty());
        if (readOnly)
            EXPECT_EQ(XPath(Velum("userlist.xml"), "count(//User)"), "1");
        else
            fs::remove(Velum("userlist.xml"));
    }
}

TEST_F(Page, EditKeepsAManagersRightsAndTheNameAndWritesTheEditedUser)
{
    HandUser("boss", 2, 1, 0x10B);  // a system manager with a bit above the form's eight
    HandUser("bob", 3, 0, 1);
    userList = "<Userinfo><GlobalID ID=\"4\"/><User UserID=\"2\" UserName=\"boss\"/>"
               "<User UserID=\"3\" UserName=\"bob\"/></Userinfo>";
    // velum is the remembered login with a saved password, so editing another user must leave that
    // entry alone.
    WriteFile(User("Config.ini"), "[Basic]\nLanguage=English\n[Login]\nUser=velum\nRemeberPW=true\nPW=KEEP\n");
    Open();
    // Edit without a selection is refused.
    page->slot_OnBtnEdit();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], Text("Tip.Please select one user!"));

    // Cards are shown in reverse list order: bob on top.
    CUserInfoWidget* boss = page->Cards().at(1);
    ASSERT_EQ(boss->NameText(), "boss");
    // Selecting the card, then editing, loads that user into the form.
    page->slot_activeWidger(boss);
    page->slot_OnBtnEdit();
    // For this manager the tree, the name field and every right button are disabled, yet the
    // rights loaded from the stored power still show as checked.
    EXPECT_FALSE(ui().m_deviceTree->isEnabled());
    EXPECT_FALSE(ui().m_editUserName->isEnabled());
    EXPECT_EQ(ui().m_edPassword->text(), "");  // the stored form of ""
    for (QToolButton* b : ui().RightButtons())
        EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(ui().m_btnMonitor->isChecked());
    EXPECT_TRUE(ui().m_btnBackUp->isChecked());
    EXPECT_TRUE(CUserDeviceModel::GetInstance()->FindDeviceItem("10.0.0.9", 0)->checkState() == Qt::Checked);
    const std::string bossDevices = ReadFile(User("boss/data.xml"));
    ui().m_btnPtz->setChecked(true);  // cannot be clicked; even set, it does not count
    // The disabled name field is filled anyway; the save keeps the stored name and takes only the
    // phone.
    Fill("other", "new", "new", "42");
    page->slot_OnBtnOK();
    XMLUserInfo saved;
    ASSERT_EQ(saved.LoadFile(User("boss/userinfo.xml").c_str()), 0);
    // The stored power, including its bit outside the form, is written back unchanged.
    EXPECT_EQ(saved.UserPower, 0x10B);
    EXPECT_EQ(ReadFile(User("boss/data.xml")), bossDevices);  // identifiers kept
    EXPECT_STREQ(saved.UserName, "boss");
    EXPECT_STREQ(saved.UserPhone, "42");
    // The edited card stays selected.
    EXPECT_EQ(page->CurrentCard(), boss);
    EXPECT_EQ(QSettings(QString::fromStdString(User("Config.ini")), QSettings::IniFormat).value("Login/PW").toString(),
              "KEEP");  // velum is the remembered user, not boss
    EXPECT_EQ(TakeNotices(), std::vector<std::string>{(Text("User.Edit user") + "boss").toStdString()});

    // A normal user's device rights change in its own data.xml.
    page->slot_activeWidger(page->Cards().at(0));
    page->slot_OnBtnEdit();
    EXPECT_TRUE(ui().m_deviceTree->isEnabled());
    ClickRow(CUserDeviceModel::GetInstance()->FindDeviceItem("10.0.0.10", 0), Qt::Checked);
    Fill("bob", "pw", "pw");
    page->slot_OnBtnOK();
    EXPECT_EQ(XPath(User("bob/data.xml"), "count(/DeviceInfo/Device)"), "2");
    EXPECT_EQ(page->Cards().at(0)->DeviceTable()->rowCount(), 2);
}

TEST_F(Page, DeleteRemovesTheFolderTablesAndEntryOnly)
{
    HandUser("bob", 2);
    HandUser("boss", 3, 1);
    userList = "<Userinfo><GlobalID ID=\"4\"/><User UserID=\"1\" UserName=\"velum\"/>"
               "<User UserID=\"2\" UserName=\"bob\"/><User UserID=\"3\" UserName=\"boss\"/></Userinfo>";
    // Inside bob's folder: a hidden file, a subfolder, and a link out of it.
    fs::create_directories(User("bob/sub/deeper"));
    WriteFile(User("bob/.hidden"), "h");
    WriteFile(User("bob/sub/deeper/f"), "f");
    fs::create_directories(tmp.file("outside"));
    WriteFile(tmp.file("outside/keep"), "k");
    fs::create_directory_symlink(tmp.file("outside"), User("bob/sub/link"));
    // bob/sub/deeper allows only owner read and exec, so its file cannot be removed unless that
    // folder's permissions change first; the delete below must still remove everything.
    fs::permissions(User("bob/sub/deeper"), fs::perms::owner_read | fs::perms::owner_exec,
        fs::perm_options::replace | fs::perm_options::nofollow);
    Open();
    // Tables named after users: two for bob and one for boss, created next to what the database
    // already holds.
    ASSERT_EQ(RunCommand({"sqlite3", User("ProcessInfo.db"),
                          "CREATE TABLE bobalarm(a); CREATE TABLE boboperater(a); CREATE TABLE bossalarm(a);"})
                  .exitCode,
              0);
    const std::string tablesBefore = Sqlite(".tables");

    // Selecting twice deselects; Delete then asks for a selection.
    CUserInfoWidget* bob = nullptr;
    CUserInfoWidget* boss = nullptr;
    for (CUserInfoWidget* c : page->Cards())
        (c->NameText() == "bob" ? bob : boss) = c;
    ASSERT_TRUE(bob && boss);
    page->slot_activeWidger(bob);
    page->slot_activeWidger(bob);
    // A second selection of the same card clears the selection.
    EXPECT_EQ(page->CurrentCard(), nullptr);
    page->slot_OnBtdDel();
    page->slot_activeWidger(boss);
    page->slot_OnBtdDel();
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], Text("Tip.Please select one user!"));
    EXPECT_EQ(boxes.texts[1], Text("Tip.Administrator can't be deleted!"));

    // Selecting bob folds boss; Cancel changes nothing.
    boss->SetExpanded(true);
    page->slot_activeWidger(bob);
    EXPECT_FALSE(boss->IsExpanded());
    boxes.Clear();
    // The confirmation is answered by its button text; Cancel leaves folder, tables and cards
    // untouched.
    boxes.answer = Text("Cancel");
    page->slot_OnBtdDel();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], Text("Tip.Are you sure to delete the user :") + "bob");
    EXPECT_TRUE(fs::exists(User("bob/.hidden")));
    EXPECT_EQ(Sqlite(".tables"), tablesBefore);
    EXPECT_EQ(page->Cards().size(), 3);

    boxes.answer = Text("OK");
    page->slot_OnBtdDel();
    // symlink_status is used so that even a link left under the name bob would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(User("bob"))));
    // The file behind the link survives, so the link was removed without deleting through it.
    EXPECT_EQ(ReadFile(tmp.file("outside/keep")), "k");
    const std::string tablesAfter = Sqlite(".tables");
    // Only bob's tables are dropped; boss's and velum's stay, and the database still passes
    // integrity_check.
    EXPECT_EQ(tablesAfter.find("bobalarm"), std::string::npos) << tablesAfter;
    EXPECT_EQ(tablesAfter.find("boboperater"), std::string::npos);
    EXPECT_NE(tablesAfter.find("bossalarm"), std::string::npos);
    EXPECT_NE(tablesAfter.find("velumoperater"), std::string::npos);
    EXPECT_EQ(Sqlite("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(XPath(Velum("userlist.xml"), "count(//User)"), "2");
    EXPECT_EQ(page->Cards().size(), 2);
    EXPECT_EQ(page->CurrentCard(), nullptr);
    EXPECT_EQ(TakeNotices(), std::vector<std::string>{(Text("User.Del user") + "bob").toStdString()});
}

TEST_F(Page, WhoSeesTheListAndHostileEntries)
{
    HandUser("bob", 2);
    // Entries that are no folder name, and one whose folder lacks userinfo.xml.
    fs::create_directories(tmp.file("victim"));
    // victim sits beside User with its own userinfo.xml, so following ../victim would find a user
    // there.
    WriteFile(tmp.file("victim/userinfo.xml"), UserInfoXml("x", 9, 0, 0));
    fs::create_directories(User("gone"));
    userList = "<Userinfo><GlobalID ID=\"9\"/><User UserID=\"2\" UserName=\"bob\"/>"
               "<User UserID=\"3\" UserName=\"\"/><User UserID=\"4\" UserName=\"..\"/>"
               "<User UserID=\"5\" UserName=\"a/b\"/><User UserID=\"6\" UserName=\"x'y\"/>"
               "<User UserID=\"7\" UserName=\"../victim\"/><User UserID=\"8\" UserName=\"gone\"/></Userinfo>";
    // Logging in with the name in other letter cases still gives the full list, and none of the
    // odd entries or the entry without userinfo.xml yields a card.
    for (const QString login : {"VELUM", "Velum"}) {
        page.reset();
        Open(login);
        ASSERT_EQ(page->Cards().size(), 1) << login.toStdString();
        EXPECT_EQ(page->Cards().at(0)->NameText(), "bob");
    }
    // Only bob is left in the saved list; nothing outside ../User was touched.
    EXPECT_EQ(XPath(Velum("userlist.xml"), "count(//User)"), "1");
    EXPECT_TRUE(fs::exists(tmp.file("victim/userinfo.xml")));
    EXPECT_TRUE(boxes.texts.empty());

    // A damaged userinfo.xml still gives its card, showing what loaded.
    page.reset();
    HandUser("carl", 10);
    // carl's userinfo.xml is cut after 60 characters.
    WriteFile(User("carl/userinfo.xml"), UserInfoXml("carl", 10, 0, 2).substr(0, 60));
    userList = "<Userinfo><GlobalID ID=\"11\"/><User UserID=\"2\" UserName=\"bob\"/>"
               "<User UserID=\"10\" UserName=\"carl\"/></Userinfo>";
    Open();
    ASSERT_EQ(page->Cards().size(), 2);
    // carl, listed last, is the first card, and its table shows the one device from its intact
    // data.xml.
    EXPECT_EQ(page->Cards().at(0)->DeviceTable()->rowCount(), 1);

    // A normal user gets no cards, and every change is refused.
    page.reset();
    Open(QStringLiteral("bob"));
    // As a normal user bob sees no cards; add, edit and delete each give the same refusal, and the
    // edit form stays hidden.
    EXPECT_TRUE(page->Cards().isEmpty());
    page->slot_OnBtnAdd();
    page->slot_OnBtnEdit();
    page->slot_OnBtdDel();
    ASSERT_EQ(boxes.texts.size(), 3u);
    for (const QString& t : boxes.texts)
        EXPECT_EQ(t, Text("Tip.Only the administrator can manage users!"));
    EXPECT_FALSE(ui().m_editWidget->isVisibleTo(page.get()));
}

} // namespace
} // namespace up
