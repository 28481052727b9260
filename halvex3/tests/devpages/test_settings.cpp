// The settings page under the real main window: every key of both Config.ini
// files loaded and saved (read back with python3's configparser), the
// restart question after a language change, the restart with exit code 773,
// the start-with-the-desktop entry (checked with desktop-file-validate), the
// bound of the free-space box from the recording folder's file system
// (compared with df), and the backup question, whose "OK" sends the restart
// line to a python3 listener on 127.0.0.1:9800.
#include "devpages_fixture.h"

#include "data/systemconfig.h"
#include "logic/backupclient.h"
#include "app/mainwindowentry.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimeEdit>

#include <fcntl.h>
#include <sys/stat.h>

using namespace devpages;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new HostEnv);

namespace {

class SettingsPage : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        if (!halvex::test::HasProgram("python3"))
            HALVEX_PEER_MISSING("python3");
        // A third language, so that the saved one can be the third entry.
        WriteFile(tmp.file("Language/Zweite.ini"), "[Info]\nLanguage=Zweite\nAuthor=Test\n\n[String]\n");
        for (const char* sub : {"pics", "rec", "remote", "backup", "other"})
            std::filesystem::create_directories(tmp.file(sub));
    }

    // The language names in the order the page lists them.
    QStringList Languages()
    {
        CInitLanguage::GetInstance()->Init(QString::fromStdString(tmp.file("bin")));
        QStringList names;
        for (const LANGUAGE_INFO& l : CInitLanguage::GetInstance()->GetLanguageList())
            names << l.name;
        return names;
    }

    void Open()
    {
        Build();
        window->TabButton(CMainWidget::PageSystem)->click();
        page = qobject_cast<CSystemManagePage*>(window->Page(CMainWidget::PageSystem));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->isVisible());
    }
    const CSystemManagePageForm& S() const { return *page->Form(); }
    void Ok() { S().m_btnOK->click(); }

    // One key of an INI file as python3's configparser reads it; "<none>"
    // when absent.
    std::string Ini(const std::string& file, const std::string& section, const std::string& key)
    {
        const auto r = halvex::test::RunCommand(
            {"python3", "-c",
             "import configparser, sys\n"
             "c = configparser.ConfigParser(interpolation=None)\n"
             "c.optionxform = str\n"
             "c.read(sys.argv[1])\n"
             "print(c.get(sys.argv[2], sys.argv[3], fallback='<none>'), end='')",
             file, section, key});
        return r.output;
    }

    CSystemManagePage* page = nullptr;
    BoxDriver boxes;
};

} // namespace

TEST_F(SettingsPage, EveryKeyIsLoadedAndSavedInItsFile)
{
    const QStringList languages = Languages();
    ASSERT_EQ(languages.size(), 3);
    globalConfig = "[Basic]\nLanguage=" + languages[2].toStdString() + "\n[Login]\nAutoStart=false\nAutoLogin=true\n";
    userConfig = "[Basic]\nStartRecordPlan=true\nRecoverPreview=true\n"
                 "[Alarm]\nSound=true\nSoundFile=/snd/alarm.wav\nPopDialog=true\nWindowsCount=0\nAcceptAll=true\n"
                 "PopEmap=true\n"
                 "[Time]\nisCheck=261\nCheckTime=07:45:00\n"
                 "[Storage]\nPicturePath=" + tmp.file("pics") + "\nHandleRecordPath=" + tmp.file("rec") +
                 "\nRemoteRecordPath=" + tmp.file("remote") + "\nBackupRecordPath=" + tmp.file("backup") +
                 "\nMiniLimitSpace=1536\nHandlePackInterval=30\nisCover=true\nisTimeCover=true\nTimePackInterval=45\n"
                 "[Others]\nAlarmLogSaveTime=30\nSystemLogSaveTime=60\n";
    Open();

    // Shown: the saved (third) language, the boxes, the weekdays of bits 1-7.
    EXPECT_EQ(S().m_cmblanguage->currentIndex(), 2);
    EXPECT_FALSE(S().m_ckbAutoStart->isChecked());
    EXPECT_TRUE(S().m_ckAutoLogin->isChecked());
    EXPECT_TRUE(S().m_ckbRecordePlan->isChecked());
    EXPECT_TRUE(S().m_ckbCheckTime->isChecked());
    EXPECT_TRUE(S().m_btnDays[1]->isChecked());  // Tuesday: bit 2
    EXPECT_FALSE(S().m_btnDays[0]->isChecked());
    EXPECT_TRUE(S().m_teTime->isEnabled());
    EXPECT_EQ(S().m_teTime->time(), QTime(7, 45));
    EXPECT_EQ(S().m_spbMiniLimitSpace->value(), 1);  // 1536 MB in whole GB
    EXPECT_EQ(S().m_spbDlgWndCount->value(), 1);     // 0 clamped
    EXPECT_EQ(S().m_leBackupRdPath->text().toStdString(), tmp.file("backup"));
    EXPECT_FALSE(S().m_leBackupRdPath->isEnabled());
    // Hidden controls stay hidden and hold their values.
    EXPECT_TRUE(S().m_ckbAlarmSound->isHidden());
    EXPECT_TRUE(S().m_ckbAlarmSound->isChecked());
    EXPECT_TRUE(S().m_grbUserConf->isHidden());

    // BMP lives only while the program runs.
    S().m_radioBMP->setChecked(true);
    // The limit went from 1536 to 1024 MB: the backup question, no restart question.
    boxes.Answer(Text("Cancel"));
    Ok();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen[0].text, Text("Tip.If you change the time backup configure,you need to restart the backup progress?"));
    EXPECT_EQ(boxes.seen[0].buttons, QStringList({Text("OK"), Text("Cancel")}));

    const std::string user = UserFile("Config.ini");
    const std::string global = tmp.file("User/Config.ini");
    struct Key {
        const std::string* file;
        const char* section;
        const char* key;
        std::string value;
    };
    const Key keys[] = {
        {&global, "Basic", "Language", languages[2].toStdString()},
        {&global, "Login", "AutoStart", "false"},
        {&global, "Login", "AutoLogin", "true"},
        {&user, "Basic", "StartRecordPlan", "true"},
        {&user, "Basic", "RecoverPreview", "true"},
        {&user, "Alarm", "Sound", "true"},
        {&user, "Alarm", "SoundFile", "/snd/alarm.wav"},
        {&user, "Alarm", "PopDialog", "true"},
        {&user, "Alarm", "WindowsCount", "1"},
        {&user, "Alarm", "AcceptAll", "true"},
        {&user, "Alarm", "PopEmap", "true"},
        {&user, "Time", "isCheck", "261"},
        {&user, "Time", "CheckTime", "07:45:00"},
        {&user, "Storage", "PicturePath", tmp.file("pics")},
        {&user, "Storage", "HandleRecordPath", tmp.file("rec")},
        {&user, "Storage", "RemoteRecordPath", tmp.file("remote")},
        {&user, "Storage", "BackupRecordPath", tmp.file("backup")},
        {&user, "Storage", "MiniLimitSpace", "1024"},
        {&user, "Storage", "HandlePackInterval", "30"},
        {&user, "Storage", "isCover", "true"},
        {&user, "Storage", "isTimeCover", "true"},
        {&user, "Storage", "TimePackInterval", "45"},
        {&user, "Storage", "SnapPicType", "<none>"},
        {&user, "Others", "AlarmLogSaveTime", "30"},
        {&user, "Others", "SystemLogSaveTime", "60"},
    };
    for (const Key& k : keys)
        EXPECT_EQ(Ini(*k.file, k.section, k.key), k.value) << k.section << "/" << k.key;
    SYSTEM_CONFIG reread;
    halvex3::ReadSystemConfig(reread, QString::fromStdString(tmp.file("User/velum")),
                              QString::fromStdString(tmp.file("bin")));
    EXPECT_EQ(reread.Storage.PictureFormat, 0);

    // The next OK changes nothing of the backup settings and asks nothing.
    Ok();
    EXPECT_EQ(boxes.seen.size(), 1u);
}

TEST_F(SettingsPage, WithoutStorageKeysTheFirstOkStoresTheDefaultsAndAsksAboutTheBackup)
{
    userConfig = "[Basic]\nStartRecordPlan=false\n";
    Open();
    EXPECT_EQ(S().m_spbMiniLimitSpace->value(), 1);
    EXPECT_EQ(S().m_spTimePackInterval->value(), 5);
    Ok();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, Text("Tip.If you change the time backup configure,you need to restart the backup progress?"));
    EXPECT_EQ(Ini(UserFile("Config.ini"), "Storage", "MiniLimitSpace"), "1024");
    EXPECT_EQ(Ini(UserFile("Config.ini"), "Storage", "TimePackInterval"), "5");

    // Time checking off: the time and the days are locked but saved.
    EXPECT_FALSE(S().m_teTime->isEnabled());
    EXPECT_FALSE(S().m_btnDays[6]->isEnabled());
    // Only settings the backup program does not use: no question.
    S().m_spbHandPackInterval->setValue(20);
    S().m_ckbRecordePlan->setChecked(true);
    Ok();
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(Ini(UserFile("Config.ini"), "Storage", "HandlePackInterval"), "20");
}

TEST_F(SettingsPage, AMalformedUserFileShowsWhatItCan)
{
    // Cut off inside a section, with words where numbers belong and a time
    // that is none.
    userConfig = "[Alarm]\nPopDialog=true\nWindowsCount=many\n[Time]\nisCheck=x\nCheckTime=99:99:99\n"
                 "[Storage]\nMiniLimitSpace=lots\nTimePackInterval=-7\nHandlePackInterval=1e9\n[Others";
    Open();
    EXPECT_TRUE(S().m_ckbAlarmDialog->isChecked());
    EXPECT_EQ(S().m_spbDlgWndCount->value(), 1);
    EXPECT_FALSE(S().m_ckbCheckTime->isChecked());
    EXPECT_EQ(S().m_teTime->time(), QTime(0, 0));
    EXPECT_EQ(S().m_spbMiniLimitSpace->value(), 1);
    EXPECT_EQ(S().m_spTimePackInterval->value(), 5);
    EXPECT_EQ(S().m_spbHandPackInterval->value(), 5);
    EXPECT_EQ(S().m_spbAlarmLogSV->value(), 10);
    Ok();
    EXPECT_EQ(Ini(UserFile("Config.ini"), "Storage", "MiniLimitSpace"), "1024");
    EXPECT_EQ(Ini(UserFile("Config.ini"), "Alarm", "PopDialog"), "true");
}

TEST_F(SettingsPage, ALanguageChangeAsksForTheRestartOnce)
{
    const QStringList languages = Languages();
    ASSERT_EQ(languages.size(), 3);
    globalConfig = "[Basic]\nLanguage=" + languages[2].toStdString() + "\n";
    Open();
    ASSERT_EQ(page->SavedLanguageIndex(), 2);

    // Away and back before OK: nothing to ask.
    S().m_cmblanguage->setCurrentIndex(0);
    S().m_cmblanguage->setCurrentIndex(2);
    Ok();
    EXPECT_TRUE(boxes.seen.empty());

    S().m_cmblanguage->setCurrentIndex(0);
    boxes.Answer(Text("Cancel"));
    Ok();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.seen[0].title, Text("System.Prompt"));
    EXPECT_EQ(boxes.seen[0].text, Text("Tip.The following change will be in effect after restart application:") +
                                      "\n  1." + Text("Tip.Change language.") + "\n" +
                                      Text("Tip.Do you want to restart the application?"));
    EXPECT_EQ(Ini(tmp.file("User/Config.ini"), "Basic", "Language"), languages[0].toStdString());
    EXPECT_TRUE(window->isVisible());
    Ok();
    EXPECT_EQ(boxes.seen.size(), 1u);

    // Leaving the page drops what was not saved.
    S().m_ckAutoLogin->setChecked(true);
    window->TabButton(CMainWidget::PageMonitor)->click();
    window->TabButton(CMainWidget::PageSystem)->click();
    EXPECT_FALSE(S().m_ckAutoLogin->isChecked());
}

TEST_F(SettingsPage, RestartEndsTheEventLoopWith773)
{
    const QStringList languages = Languages();
    globalConfig = "[Basic]\nLanguage=" + languages[0].toStdString() + "\n";
    userConfig = "[Storage]\nMiniLimitSpace=1024\nTimePackInterval=15\n";
    Open();

    // The Restart button saves nothing.
    const std::string before = halvex::test::ReadFile(UserFile("Config.ini"));
    S().m_ckbRecoveryPreview->setChecked(true);
    QTimer::singleShot(0, page, [&] { S().m_btnRestart->click(); });
    EXPECT_EQ(QApplication::exec(), CMainWidget::kRestartExitCode);
    EXPECT_EQ(halvex::test::ReadFile(UserFile("Config.ini")), before);
    EXPECT_FALSE(window->isVisible());

    // A confirmed language restart ends with 773 too, and the backup
    // question is not asked on the way out.
    window->show();
    window->TabButton(CMainWidget::PageSystem)->click();
    S().m_cmblanguage->setCurrentIndex(1);
    S().m_spTimePackInterval->setValue(30);
    QTimer::singleShot(0, page, [&] { Ok(); });
    EXPECT_EQ(QApplication::exec(), CMainWidget::kRestartExitCode);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(Ini(UserFile("Config.ini"), "Storage", "TimePackInterval"), "30");
}

TEST_F(SettingsPage, TheDesktopEntryFollowsTheBoxOnEveryOk)
{
    Open();
    const std::string entry = tmp.file("config/autostart/HalvexClient.desktop");
    EXPECT_EQ(CSystemManagePage::AutoStartEntryPath().toStdString(), entry);

    S().m_ckbAutoStart->setChecked(true);
    Ok();
    ASSERT_TRUE(std::filesystem::exists(entry));
    const std::string text = halvex::test::ReadFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"" + QCoreApplication::applicationFilePath().toStdString() + "\"\n"),
              std::string::npos);
    EXPECT_EQ(Ini(entry, "Desktop Entry", "Name"), "HalvexClient");
    // Written again by every OK, changed or not.
    std::filesystem::remove(entry);
    Ok();
    EXPECT_TRUE(std::filesystem::exists(entry));

    // A program path with blanks, quotes, dollars, back-slashes and percent
    // signs stays one argument.
    const std::string odd = tmp.file("odd.desktop");
    WriteFile(odd, std::string(CSystemManagePage::AutoStartEntry("/opt/my \"cam\" $HOME/a\\b%1/Halvex3")));
    EXPECT_NE(halvex::test::ReadFile(odd).find("Exec=\"/opt/my \\\\\"cam\\\\\" \\\\$HOME/a\\\\\\\\b%%1/Halvex3\"\n"),
              std::string::npos)
        << halvex::test::ReadFile(odd);
    if (!halvex::test::HasProgram("desktop-file-validate")) {
        if (halvex::test::UnderCi())
            ADD_FAILURE() << "desktop-file-validate is missing (scripts/setup.sh installs it)";
    } else {
        for (const std::string& file : {entry, odd}) {
            const auto r = halvex::test::RunCommand({"desktop-file-validate", file});
            EXPECT_EQ(r.exitCode, 0) << file << ": " << r.output;
            EXPECT_EQ(r.output.find("error"), std::string::npos) << r.output;
        }
    }

    S().m_ckbAutoStart->setChecked(false);
    Ok();
    EXPECT_FALSE(std::filesystem::exists(entry));
    Ok();  // nothing to remove: still fine
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(Ini(tmp.file("User/Config.ini"), "Login", "AutoStart"), "false");
    if (!halvex::test::HasProgram("desktop-file-validate"))
        HALVEX_PEER_MISSING("desktop-file-validate (desktop-file-utils)");
}

TEST_F(SettingsPage, TheFreeSpaceBoxIsBoundByTheRecordingFileSystem)
{
    userConfig = "[Storage]\nHandleRecordPath=" + tmp.file("rec") + "\nMiniLimitSpace=" +
                 std::to_string(1024 * 1024 * 1024) + "\nTimePackInterval=15\n";
    Open();
    const auto df = halvex::test::RunCommand({"df", "-B1", "--output=size", tmp.file("rec")});
    ASSERT_EQ(df.exitCode, 0) << df.output;
    const long long bytes = std::stoll(df.output.substr(df.output.find('\n') + 1));
    const int gb = int(std::max<long long>(1, bytes >> 30));
    EXPECT_EQ(S().m_spbMiniLimitSpace->maximum(), gb);
    EXPECT_EQ(S().m_spbMiniLimitSpace->value(), gb);  // a limit above the disk shows as the disk
    EXPECT_EQ(S().m_lbTotalSpace->text(), QStringLiteral("(%1%2GB)").arg(Text("Sys.Total:")).arg(bytes >> 30));

    // A path that does not exist measures nothing and keeps the bound.
    S().m_leHandleRdPath->setText(QString::fromStdString(tmp.file("gone/rec")));
    EXPECT_EQ(S().m_lbTotalSpace->text(), Text("Sys.No such disk or Directory"));
    EXPECT_EQ(S().m_spbMiniLimitSpace->maximum(), gb);
    window.reset();
    CDataManage::ReleaseInstance();

    // Loading with an unusable path still shows the stored limit unchanged.
    userConfig = "[Storage]\nHandleRecordPath=" + tmp.file("gone") + "\nMiniLimitSpace=" +
                 std::to_string(2000 * 1024) + "\nTimePackInterval=15\n";
    Open();
    EXPECT_EQ(S().m_lbTotalSpace->text(), Text("Sys.No such disk or Directory"));
    EXPECT_EQ(S().m_spbMiniLimitSpace->value(), 2000);
}

TEST_F(SettingsPage, TheBackupQuestionSendsTheRestartLineToTheBackupProgram)
{
    // The backup program stands in as a process that only waits; its command
    // port is a python3 listener that writes down every connection.
    const std::string standIn = tmp.file("standin.sh");
    WriteFile(standIn, "#!/bin/sh\nexec sleep 60\n");
    ::fchmodat(AT_FDCWD, standIn.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
    const std::string log = tmp.file("port9800.log");
    const std::string ready = tmp.file("port9800.ready");
    const std::string listener =
        "import socket, sys\n"
        "s = socket.socket()\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1', 9800))\n"
        "s.listen(8)\n"
        "open(sys.argv[2], 'w').close()\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    c.settimeout(0.5)\n"
        "    data = b''\n"
        "    try:\n"
        "        while True:\n"
        "            b = c.recv(4096)\n"
        "            if not b:\n"
        "                break\n"
        "            data += b\n"
        "    except socket.timeout:\n"
        "        pass\n"
        "    with open(sys.argv[1], 'a') as f:\n"
        "        f.write(repr(data) + '\\n')\n"
        "    c.close()\n";
    Child server;
    ASSERT_TRUE(server.Start({"python3", "-c", listener, log, ready}));
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(20)));

    auto client = std::make_unique<CClient>();
    client->SetProgram(QString::fromStdString(standIn));
    customise = [&](MAINWIDGET_SERVICES& s) {
        s.backupSendRestart = [c = client.get()] { return c->SendRestart(); };
    };
    Open();
    ASSERT_TRUE(client->StartProcess(false));
    // The program's own services carry the same page factories.
    const MAINWIDGET_SERVICES entry = MainWindowServices(client.get());
    EXPECT_TRUE(entry.pageFactories[CMainWidget::PageDevice] && entry.pageFactories[CMainWidget::PageSystem]);

    S().m_spTimePackInterval->setValue(30);
    Ok();
    ASSERT_EQ(boxes.seen.size(), 1u);
    // The listener opens its log before it writes the line: wait for the
    // whole line, not for the file.
    ASSERT_TRUE(halvex::test::WaitUntil(
        [&] {
            const std::string text = halvex::test::ReadFile(log);
            return !text.empty() && text.back() == '\n';
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(halvex::test::ReadFile(log), "b'qprocess::restart\\n'\n");

    // The timed overwrite box and the backup folder ask too; without a
    // listener nothing is sent and the page is back within the connect bound.
    server.Stop();
    S().m_ckTimeCover->setChecked(!S().m_ckTimeCover->isChecked());
    Ok();
    EXPECT_EQ(boxes.seen.size(), 2u);
    boxes.PickDirectory(QString::fromStdString(tmp.file("other")));
    S().m_btnBackupRd->click();
    EXPECT_EQ(boxes.directoryDialogs, 1);
    EXPECT_EQ(S().m_leBackupRdPath->text().toStdString(), tmp.file("other"));
    QElapsedTimer clock;
    clock.start();
    Ok();
    EXPECT_LT(clock.elapsed(), CClient::kConnectTimeoutMs + 1000);
    EXPECT_EQ(boxes.seen.size(), 3u);
    EXPECT_EQ(Ini(UserFile("Config.ini"), "Storage", "BackupRecordPath"), tmp.file("other"));
    EXPECT_EQ(halvex::test::ReadFile(log), "b'qprocess::restart\\n'\n");
    window.reset();
    client.reset();
}
