// The login dialog driven offscreen over real account files written by hand:
// stored passwords are independent Blowfish vectors, not our encoder's output.
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "app/logindialog.h"
#include "base/cipher.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include <functional>

namespace {

using halvex::test::TempDir;

// Sends a press and its release straight to the widget, without needing focus; the text is what
// lets a line edit insert the character.
void keyClick(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QCoreApplication::sendEvent(w, &release);
}

// Types the text into the widget key by key, as an operator would.
void keyClicks(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        // Letters use their upper-case code as the key, as Qt key codes do, and Shift is added
        // only for capitals; other characters use their own code. For example 'b' becomes Key_B
        // with no modifier and the text "b".
        const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
        keyClick(w, key, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
    }
}
using halvex::test::WriteFile;

// Stored forms from an independent Blowfish (python3-cryptography, ECB, key
// 5A3C7E91B4D2068F, zero padding).
constexpr const char* kStoredEmpty = "8B7E8BE049A9FCA8";
constexpr const char* kStored123456 = "A0868DB1A65EC587";
constexpr const char* kStored12345678 = "705FA1763ADAA68C8B7E8BE049A9FCA8";

// Answers every message box that appears (they are modal and would block),
// keeping its texts.
class MessageBoxWatcher {
public:
    // Modal boxes run their own event loop, and this timer keeps firing inside it, so each box is
    // seen and answered within about 5 ms.
    MessageBoxWatcher()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible())
                    continue;
                titles << box->windowTitle();
                texts << box->text();
                // Records the first button's text, which the tests compare with "OK".
                buttons << (box->buttons().isEmpty() ? QString() : box->buttons().first()->text());
                // The optional hook runs while the box is still open, before it is answered.
                if (onBox)
                    onBox();
                // Clicking the first button closes the box so the modal call returns.
                box->buttons().first()->click();
            }
        });
        m_timer.start(5);
    }
    QStringList titles, texts, buttons;
    std::function<void()> onBox;

private:
    QTimer m_timer;
};

class LoginDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without TZ, glibc frees and copies its time-zone name on every
        // tzset() (Qt calls it for each local-time conversion), under an
        // internal lock the thread sanitizer cannot see. The log database's
        // purge thread and this thread both convert times; naming the zone
        // the system uses anyway keeps glibc on its no-change path.
        setenv("TZ", ":/etc/localtime", 0);
        // setenv with 0 as its last argument keeps a TZ that is already set, and tzset applies the
        // value now, before any thread starts converting times.
        tzset();
    }

    // Every test gets a new temporary root holding bin and User, and bin becomes the program
    // folder, so the dialog finds accounts under ../User.
    void SetUp() override
    {
        root = QString::fromStdString(dir.path());
        QDir(root).mkpath("bin");
        QDir(root).mkpath("User");
        halvex3::SetProgramDir(root + "/bin");
    }
    void TearDown() override
    {
        // Releasing the singleton store lets the next test start with no user and no devices.
        CDataManage::ReleaseInstance();
        halvex3::SetProgramDir({});
    }

    QString userDir(const QString& name) const { return root + "/User/" + name; }

    // passwordAttr is inserted as raw text, so an empty string writes an account file with no
    // password attribute.
    void writeAccount(const QString& folder, const QString& passwordAttr, int id = 1)
    {
        QDir(root).mkpath("User/" + folder);
        WriteFile((userDir(folder) + "/userinfo.xml").toStdString(),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<Userinfo UserName=\"" + folder.toStdString() + "\" PicturePath=\"\" UserPhone=\"\" " +
                      passwordAttr.toStdString() + " UserID=\"" + std::to_string(id) +
                      "\" UserType=\"0\" UserPower=\"255\"/>\n");
    }

    // One device with the given identifier, name and device password.
    void writeDevices(const QString& folder, int id, const char* name, const char* devicePassword)
    {
        // GlobalID is set to id + 1 so the next free identifier follows the one device, and the
        // address ends in the id.
        WriteFile((userDir(folder) + "/data.xml").toStdString(),
                  std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeviceInfo>\n"
                              "<GlobalID ID=\"") + std::to_string(id + 1) + "\"/>\n"
                  "<Device ID=\"" + std::to_string(id) + "\" bIp=\"0\" MAC=\"\" DevName=\"" + name +
                  "\" Adress=\"192.0.2." + std::to_string(id) + "\" Port=\"37777\" UserName=\"admin\" PassWord=\"" +
                  devicePassword + "\" TotalChannel=\"4\" DigitChannel=\"0\" AlarmChannel=\"0\" DevFac=\"1\" "
                  "DevType=\"1\" OrgID=\"0\"/>\n</DeviceInfo>\n");
    }

    void writeGlobalConfig(const std::string& text) { WriteFile(dir.file("User/Config.ini"), text); }

    QString globalValue(const QString& key) const
    {
        // QSettings reads the INI file, so keys take the form "Section/key", such as "Login/PW".
        QSettings ini(root + "/User/Config.ini", QSettings::IniFormat);
        return ini.value(key).toString();
    }

    // The click runs the OK handler at once, so the dialog's result is already set when this
    // returns.
    static void login(LoginDialog& dlg, const QString& name, const QString& password)
    {
        dlg.userBox()->setEditText(name);
        dlg.passwordEdit()->setText(password);
        dlg.okButton()->click();
    }

    TempDir dir;
    QString root;
};

} // namespace

TEST_F(LoginDialogTest, FormAndTextsAfterConstruction)
{
    writeGlobalConfig("[Basic]\nTitle=Control Room\n[Login]\nUser=Alice\n");
    LoginDialog dlg;
    EXPECT_EQ(dlg.objectName(), "LoginDialog");
    EXPECT_EQ(dlg.size(), QSize(428, 308));
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dlg.windowTitle(), "Control Room");
    // The user box holds only the name remembered in [Login] User.
    ASSERT_EQ(dlg.userBox()->count(), 1);
    EXPECT_EQ(dlg.userBox()->currentText(), "Alice");
    EXPECT_EQ(dlg.passwordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dlg.okButton()->isEnabled());
    // No language is loaded here, so every text shows as its key.
    EXPECT_EQ(dlg.findChild<QLabel*>("m_lbTitle")->text(), "Video Monitoring System Loginning");
    EXPECT_EQ(dlg.findChild<QLabel*>("m_lbUserName")->text(), "Login.Username:");
    EXPECT_EQ(dlg.okButton()->text(), "Login.OK");
    EXPECT_EQ(dlg.cancelButton()->text(), "Login.Cancel");
    dlg.show();
    // The port row is checked only after show(), because isVisible() is false for every child of a
    // hidden dialog.
    EXPECT_FALSE(dlg.findChild<QLabel*>("m_lbPort")->isVisible());
    EXPECT_FALSE(dlg.findChild<QLineEdit*>("m_portEdit")->isVisible());
    EXPECT_TRUE(dlg.userBox()->isVisible());

    // Without a title in the file the product word is used.
    writeGlobalConfig("[Login]\nUser=Alice\n");
    // Each dialog reads Config.ini when it is constructed, so this one sees the rewritten file.
    LoginDialog plain;
    EXPECT_EQ(plain.windowTitle(), "Halvex");
}

TEST_F(LoginDialogTest, RightPasswordLoadsTheUserAndRemembersTheLogin)
{
    // The folder is taken as typed, the store's user name in lower case.
    writeAccount("Alice", QString("UserPassword=\"%1\"").arg(kStored123456));
    writeDevices("Alice", 4, "Gate", "gatepw");
    writeGlobalConfig("[Basic]\nTitle=x\n");

    MessageBoxWatcher boxes;
    LoginDialog dlg;
    // Clicking the remember button turns on remembering before login, which is why RemeberPW is
    // true in the file afterwards.
    dlg.saveButton()->click();
    login(dlg, "Alice", "123456");
    // No box, the log database's warning among them.
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join("|").toStdString();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    CDataManage* store = CDataManage::GetInstance();
    EXPECT_EQ(store->GetUserName(), "alice");
    EXPECT_EQ(store->GetUserFolder(), userDir("Alice"));
    const auto devices = store->GetDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_STREQ(devices[0].DevName, "Gate");

    // The global file, read by an independent INI reader.
    const auto py = halvex::test::RunCommand(
        {"python3", "-c",
         "import configparser,sys\n"
         "c=configparser.ConfigParser(interpolation=None)\nc.optionxform=str\n"
         "c.read(sys.argv[1])\n"
         "print(c['Login']['User'],c['Login']['RemeberPW'],c['Login']['AutoLogin'],c['Login']['PW'],"
         "c['Basic']['Title'])\n",
         dir.file("User/Config.ini")});
    ASSERT_EQ(py.exitCode, 0) << py.output;
    // The expected line reads the user as typed, remembering on, automatic login off, the stored
    // form of 123456 as PW, and the Title value that was already in the file.
    EXPECT_EQ(py.output, std::string("Alice true false ") + kStored123456 + " x\n");

    // It holds a password: owner only.
    struct stat st {};
    ASSERT_EQ(stat(dir.file("User/Config.ini").c_str(), &st), 0);
    // Only the owner's read and write bits may be set on the file, that is mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The remembered password is the one just used, whole, even where it is
// longer than a newly made account's may be; never an earlier login's.
TEST_F(LoginDialogTest, ALongAccountPasswordIsRememberedWhole)
{
    // Builds 100 characters, the letters a to z repeated.
    std::string pw;
    for (int i = 0; i < 100; ++i)
        pw += char('a' + i % 26);
    // The password is encoded with the long limit; the result is optional, so an empty one stops
    // the test here.
    const auto stored = EncryptPassword(pw, halvex3::kMaxLongPasswordBytes);
    ASSERT_TRUE(stored);
    writeAccount("Long", QString("UserPassword=\"%1\"").arg(QString::fromStdString(*stored)));
    // The file already remembers a different password, and the login must replace it.
    writeGlobalConfig(std::string("[Login]\nUser=alice\nRemeberPW=true\nPW=") + kStored123456 + "\n");
    MessageBoxWatcher boxes;
    {
        LoginDialog dlg;
        login(dlg, "Long", QString::fromStdString(pw));
        EXPECT_EQ(dlg.result(), QDialog::Accepted) << boxes.texts.join("|").toStdString();
    }
    // value_or("?") turns a PW that fails to decode into a failed comparison instead of an
    // exception.
    EXPECT_EQ(DecryptPassword(globalValue("Login/PW").toStdString()).value_or("?"), pw);
    LoginDialog again;
    // The new dialog must fill the whole 100 characters into the password box.
    EXPECT_EQ(again.passwordEdit()->text().toStdString(), pw);
}

TEST_F(LoginDialogTest, RefusedLoginsLeaveStoreAndSettingsUntouched)
{
    writeAccount("alice", QString("UserPassword=\"%1\"").arg(kStored123456));
    writeDevices("alice", 1, "Door", "doorpw");
    // A stored form in lower case does not decode; such a file used to let
    // anyone in with an empty password.
    writeAccount("lower", "UserPassword=\"a0f622ce0120715c\"");
    writeAccount("odd", "UserPassword=\"A0868DB1A65EC58\"");
    // An account file without its password attribute.
    writeAccount("nopw", "");
    writeAccount("broken", "");
    // The account file is overwritten with XML that stops in the middle of an attribute.
    WriteFile((userDir("broken") + "/userinfo.xml").toStdString(), "<Userinfo UserName=");

    struct Case {
        const char* name;
        const char* password;
        const char* message;
    };
    // Covers a wrong password, an empty password, a user with no folder, an empty name, and the
    // four damaged account files.
    const Case cases[] = {
        {"alice", "12345", "Tip.The password error!"},
        {"alice", "", "Tip.The password error!"},
        {"Alice2", "123456", "Tip.Can't find the user!"},
        {"", "", "Tip.Can't find the user!"},
        {"lower", "", "Tip.The user file is damaged!"},
        {"odd", "", "Tip.The user file is damaged!"},
        {"nopw", "", "Tip.The user file is damaged!"},
        {"broken", "", "Tip.The user file is damaged!"},
    };
    writeGlobalConfig("[Login]\nUser=old\n");
    // A snapshot of the settings file; each refused attempt must leave it byte for byte the same.
    const std::string configBefore = halvex::test::ReadFile(dir.file("User/Config.ini"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password);
        MessageBoxWatcher boxes;
        LoginDialog dlg;
        login(dlg, c.name, c.password);
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        // Each attempt must show exactly one box, titled System.Prompt with a single OK button.
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.texts[0], c.message);
        EXPECT_EQ(boxes.titles[0], "System.Prompt");
        EXPECT_EQ(boxes.buttons[0], "OK");
        // A refused login must leave the store with no user and no devices.
        EXPECT_TRUE(CDataManage::GetInstance()->GetDevices().empty());
        EXPECT_EQ(CDataManage::GetInstance()->GetUserName(), "");
        EXPECT_EQ(halvex::test::ReadFile(dir.file("User/Config.ini")), configBefore);
    }
}

TEST_F(LoginDialogTest, NameFromTheSettingsCannotLeaveTheUserFolder)
{
    // A user box filled from Config.ini bypasses the validator; the check
    // must still refuse a name that walks out of ../User.
    QDir(root).mkpath("elsewhere");
    // The sibling folder holds a valid account with an empty password, so the empty password box
    // would let this login through if the name were followed out of User.
    WriteFile(dir.file("elsewhere/userinfo.xml"),
              std::string("<Userinfo UserName=\"x\" PicturePath=\"\" UserPhone=\"\" UserPassword=\"") +
                  kStoredEmpty + "\" UserID=\"1\" UserType=\"0\" UserPower=\"0\"/>");
    writeGlobalConfig("[Login]\nUser=../elsewhere\n");
    MessageBoxWatcher boxes;
    LoginDialog dlg;
    // The remembered name reaches the box unchanged; the refusal has to come from the check made
    // at login.
    EXPECT_EQ(dlg.userBox()->currentText(), "../elsewhere");
    dlg.okButton()->click();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(boxes.texts, QStringList{"Tip.Can't find the user!"});
}

TEST_F(LoginDialogTest, FailedAttemptLeavesNothingForTheNextUser)
{
    // Both users have a device under identifier 1; the refused user's device
    // and its password must not reach the next user's session.
    writeAccount("alice", QString("UserPassword=\"%1\"").arg(kStored123456), 1);
    writeDevices("alice", 1, "AliceCam", "alice-secret");
    writeAccount("bob", QString("UserPassword=\"%1\"").arg(kStored12345678), 2);
    writeDevices("bob", 1, "BobCam", "bob-secret");

    MessageBoxWatcher boxes;
    LoginDialog dlg;
    // The same dialog is used for both attempts, so anything the failed attempt loaded could still
    // be there for bob.
    login(dlg, "alice", "wrong");
    ASSERT_EQ(boxes.texts, QStringList{"Tip.The password error!"});
    login(dlg, "bob", "12345678");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    CDataManage* store = CDataManage::GetInstance();
    EXPECT_EQ(store->GetUserName(), "bob");
    const auto devices = store->GetDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_STREQ(devices[0].DevName, "BobCam");
    // Both devices have identifier 1, so the device password tells whose device was loaded.
    EXPECT_STREQ(devices[0].PassWord, "bob-secret");
    EXPECT_EQ(store->GetUserInfo().UserID, 2);
}

TEST_F(LoginDialogTest, RememberedPasswordFillsTheBox)
{
    writeAccount("carol", QString("UserPassword=\"%1\"").arg(kStored12345678));
    struct Case {
        const char* config;
        const char* box;
    };
    // Only a remembered PW that decodes fills the box: a PW in lower case or the value XYZ leaves
    // it empty. The remember button's state follows whether RemeberPW is true.
    const Case cases[] = {
        {"RemeberPW=true\nPW=705FA1763ADAA68C8B7E8BE049A9FCA8\n", "12345678"},
        {"RemeberPW=false\nPW=705FA1763ADAA68C8B7E8BE049A9FCA8\n", ""},
        {"RemeberPW=true\nPW=705fa1763adaa68c8b7e8be049a9fca8\n", ""}, // does not decode
        {"RemeberPW=true\nPW=XYZ\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        writeGlobalConfig(std::string("[Login]\nUser=carol\n") + c.config);
        LoginDialog dlg;
        EXPECT_EQ(dlg.passwordEdit()->text(), c.box);
        EXPECT_EQ(dlg.saveButton()->isChecked(), std::string(c.config).find("true") != std::string::npos);
    }

    // A remembered login goes through with the password as it was filled.
    writeGlobalConfig(std::string("[Login]\nUser=carol\nRemeberPW=true\nPW=") + kStored12345678 + "\n");
    MessageBoxWatcher boxes;
    LoginDialog dlg;
    // OK is clicked with no typing, so the password filled from the file is the one checked.
    dlg.okButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(LoginDialogTest, AutomaticLogin)
{
    writeAccount("dave", QString("UserPassword=\"%1\"").arg(kStored123456));
    writeAccount("empty", QString("UserPassword=\"%1\"").arg(kStoredEmpty));

    struct Case {
        const char* name;
        std::string config;
        int result;
        QStringList messages;
    };
    // A result of 1 means the automatic login went through, and 0 means the operator cancelled the
    // dialog that was shown.
    const Case cases[] = {
        {"remembered right password",
         std::string("[Login]\nUser=dave\nRemeberPW=true\nAutoLogin=true\nPW=") + kStored123456 + "\n", 1, {}},
        // Without remembering, the box is empty: only an empty password passes.
        {"not remembered, empty password", "[Login]\nUser=empty\nRemeberPW=false\nAutoLogin=true\n", 1, {}},
        {"not remembered", "[Login]\nUser=dave\nRemeberPW=false\nAutoLogin=true\n", 0,
         {"Tip.The password error!"}},
        {"unknown user", "[Login]\nUser=nobody\nRemeberPW=true\nAutoLogin=true\n", 0,
         {"Tip.Can't find the user!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeGlobalConfig(c.config);
        MessageBoxWatcher boxes;
        LoginDialog dlg;
        bool shown = false;
        // A failed automatic check shows the dialog; the operator cancels.
        QTimer watcher;
        // Once a failed automatic check shows the dialog, this timer clicks Cancel so that Exec
        // returns instead of waiting.
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (dlg.isVisible()) {
                shown = true;
                dlg.cancelButton()->click();
            }
        });
        watcher.start(5);
        EXPECT_EQ(dlg.Exec(), c.result);
        // The dialog must appear only when the automatic login fails.
        EXPECT_EQ(shown, c.result != 1);
        EXPECT_EQ(boxes.texts, c.messages);
        // Releasing the store between cases keeps one case's loaded user from affecting the next.
        CDataManage::ReleaseInstance();
    }
}

TEST_F(LoginDialogTest, TogglesFollowEachOther)
{
    writeAccount("erin", QString("UserPassword=\"%1\"").arg(kStored123456));
    writeGlobalConfig("[Login]\nUser=erin\nRemeberPW=true\nAutoLogin=false\nPW=0000\n");
    LoginDialog dlg;
    // Turning automatic login on also turns remembering on, and turning remembering off also turns
    // automatic login off.
    dlg.autoButton()->click(); // on: remember goes on too (already on)
    EXPECT_TRUE(dlg.saveButton()->isChecked());
    dlg.saveButton()->click(); // off: automatic login goes off
    EXPECT_FALSE(dlg.saveButton()->isChecked());
    EXPECT_FALSE(dlg.autoButton()->isChecked());
    dlg.autoButton()->click();
    EXPECT_TRUE(dlg.saveButton()->isChecked());
    EXPECT_TRUE(dlg.autoButton()->isChecked());

    // Logging in with remembering off keeps the old stored form in the file.
    dlg.saveButton()->click();
    MessageBoxWatcher boxes;
    login(dlg, "erin", "123456");
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(globalValue("Login/RemeberPW"), "false");
    EXPECT_EQ(globalValue("Login/AutoLogin"), "false");
    EXPECT_EQ(globalValue("Login/PW"), "0000");
}

TEST_F(LoginDialogTest, UserBoxTakesOnlyLettersAndDigits)
{
    LoginDialog dlg;
    dlg.show();
    dlg.userBox()->clearEditText();
    // Slash, dot, space, hyphen and underscore are all refused, so "Ab/../c 9-_.x" leaves "Abc9x".
    keyClicks(dlg.userBox()->lineEdit(), "Ab/../c 9-_.x");
    EXPECT_EQ(dlg.userBox()->currentText(), "Abc9x");
}

TEST_F(LoginDialogTest, KeypadEnterLogsInReturnDoesNotEscapeCloses)
{
    writeAccount("frank", QString("UserPassword=\"%1\"").arg(kStored123456));
    MessageBoxWatcher boxes;
    {
        LoginDialog dlg;
        dlg.userBox()->setEditText("frank");
        dlg.passwordEdit()->setText("123456");
        // Return must not accept the dialog; only keypad Enter logs in.
        keyClick(&dlg, Qt::Key_Return);
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_TRUE(CDataManage::GetInstance()->GetUserName().isEmpty());
        keyClick(&dlg, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(CDataManage::GetInstance()->GetUserName(), "frank");
    }
    {
        LoginDialog dlg;
        // The Escape key is sent once Exec's loop is running, so Exec returns 0.
        QTimer::singleShot(0, &dlg, [&dlg] { keyClick(&dlg, Qt::Key_Escape); });
        EXPECT_EQ(dlg.Exec(), 0);
    }
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(LoginDialogTest, MissingUserFolderIsCreatedPrivateAndOkStaysOff)
{
    // Removing User makes the constructor create it with mode 0700; with no accounts in it, OK
    // stays disabled.
    QDir(root + "/User").removeRecursively();
    LoginDialog dlg;
    EXPECT_FALSE(dlg.okButton()->isEnabled());
    QFileInfo folder(root + "/User");
    ASSERT_TRUE(folder.isDir());
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(folder.filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LoginDialogTest, DragsFromTheTopThirtyPixels)
{
    auto send = [](QWidget* w, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button) {
        // The held state is left except on a release, and a move has no causing button.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent ev(type, QPointF(local), QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : button,
                       held, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &ev);
    };
    // The band is the top 30 pixels: a press at y 29 drags and one at y 30 does not.
    for (int y : {29, 30}) {
        SCOPED_TRACE(y);
        LoginDialog dlg;
        dlg.move(10, 10);
        send(&dlg, QEvent::MouseButtonPress, {50, y}, {60, 10 + y}, Qt::LeftButton);
        send(&dlg, QEvent::MouseMove, {50, y}, {75, 30 + y}, Qt::NoButton);
        // The global point moves by (15,20), so (10,10) becomes (25,30) when the drag applies.
        EXPECT_EQ(dlg.pos(), y < 30 ? QPoint(25, 30) : QPoint(10, 10));
        send(&dlg, QEvent::MouseButtonRelease, {50, y}, {75, 30 + y}, Qt::LeftButton);
        // After the release a move must not drag, so the position stays as it was.
        send(&dlg, QEvent::MouseMove, {50, y}, {200, 200}, Qt::NoButton);
        EXPECT_EQ(dlg.pos(), y < 30 ? QPoint(25, 30) : QPoint(10, 10));
    }
}
