// The management pages under the real main window: the real data store,
// registry, dispatcher, router and feature modules, and the real plug-in host
// with the device plug-ins of three families (keys 0, 3 and 6), the scripted
// plug-in (key 8) and a plug-in that offers nothing but its start (key 1). Each test has its own installation: a program
// folder with ../User written by hand and ../Language, its own HOME,
// XDG_CONFIG_HOME and TMPDIR. Message boxes are answered by a driver that
// records what they said.
#pragma once

#include "testsupport.h"

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "logic/busmsg.h"
#include "logic/ddnslookup.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/mainwidget.h"
#include "manage/deviceaddpage.h"
#include "manage/devicemanagepage.h"
#include "manage/systemmanagepage.h"
#include "mainwindow/manageentry.h"
#include "media/sdkmanager.h"
#include "base/language.h"
#include "base/widgets/elasticwnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The current environment, passed to each spawned child so it sees the HOME, XDG_CONFIG_HOME and
// TMPDIR that PageTest set.
extern char** environ;

namespace devpages {

using halvex::test::TempDir;
using halvex::test::WriteFile;

// Plug-in keys as written in the fac attributes of the SDKInfo.xml that PluginHost writes.
// kCameraKey is the minimal fake, and kScriptedKey is the plug-in whose search ScriptSearch
// steers.
constexpr int kKelKey = 0;
constexpr int kCameraKey = 1;
constexpr int kMurKey = 3;
constexpr int kZinKey = 6;
constexpr int kScriptedKey = 8;

// Waits with the GUI thread's events running.
inline bool Wait(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    // Events are processed each time the predicate is checked, for at most 5 ms per pass, so the
    // pages' queued signals and timers run while the test waits.
    return halvex::test::WaitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return pred();
        },
        timeout);
}

// The plug-in host, loaded once per process (the plug-ins stay loaded).
struct PluginHost {
    TempDir dir;
    std::string scripted;

    PluginHost()
    {
        // SDK/bin and SDK/fakes are links to the built libraries, so the relative path and Dirpath
        // of each entry resolve inside the temporary folder.
        const std::string sdk = dir.file("SDK");
        mkdir(sdk.c_str(), 0700);
        EXPECT_EQ(symlink(halvex::test::RuntimeDir().c_str(), (sdk + "/bin").c_str()), 0);
        EXPECT_EQ(symlink(HALVEX_SCRIPTED_ORVO_DIR, (sdk + "/fakes").c_str()), 0);
        scripted = sdk + "/fakes/libhalvex3_scripted_orvo.so";
        // Lists five device plug-ins keyed 0, 1, 3, 6 and 8, and two play entries keyed 0 and 6
        // that share one library.
        WriteFile(sdk + "/SDKInfo.xml",
                  "<NetSDK><Total Number=\"5\">\n"
                  "  <NetSDKName path=\"bin/libKELSDK.so\" fac=\"0\" Dirpath=\"bin\" Info=\"KELSDK\" decode=\"0\"/>\n"
                  "  <NetSDKName path=\"fakes/libhalvex3_fake_orvo_minimal.so\" fac=\"1\" Dirpath=\"fakes\" "
                  "Info=\"Camera\" decode=\"0\"/>\n"
                  "  <NetSDKName path=\"bin/libMURSDK.so\" fac=\"3\" Dirpath=\"bin\" Info=\"MURSDK\" decode=\"0\"/>\n"
                  "  <NetSDKName path=\"bin/libZINSDK.so\" fac=\"6\" Dirpath=\"bin\" Info=\"ZINSDK\" decode=\"6\"/>\n"
                  "  <NetSDKName path=\"fakes/libhalvex3_scripted_orvo.so\" fac=\"8\" Dirpath=\"fakes\" "
                  "Info=\"Scripted\" decode=\"0\"/>\n"
                  "</Total></NetSDK>\n<PlaySDK><Total Number=\"2\">\n"
                  "  <PlaySDKName path=\"bin/libPlaySDK.so\" fac=\"0\" Dirpath=\"bin\"/>\n"
                  "  <PlaySDKName path=\"bin/libPlaySDK.so\" fac=\"6\" Dirpath=\"bin\"/>\n"
                  "</Total></PlaySDK>\n");
        CSDKManager::SetApplicationFolder(QString::fromStdString(dir.path()));
        CSDKManager::GetInstance()->LoadAll();
    }
    ~PluginHost() { CSDKManager::ReleaseInstance(); }

    // A function-local static pointer is handed out by reference, so Get can create the host
    // lazily and HostEnv can delete it and set it back to null.
    static PluginHost*& Instance()
    {
        static PluginHost* host = nullptr;
        return host;
    }
    static PluginHost& Get()
    {
        // Created on the first call only; every later test reuses the same host and its loaded
        // plug-ins.
        if (!Instance())
            Instance() = new PluginHost;
        return *Instance();
    }
    // The data store of a new session learns the plug-ins again, as the host
    // told the store of the program's one session when it parsed its list.
    static void TellStore()
    {
        // Each test's TearDown releases the data store. So each entry of the manager's net table
        // is copied into the new store as a valid SDK_INFO with its key and Info text.
        for (const auto& [key, entry] : CSDKManager::GetInstance()->GetNetSdkTable()) {
            SDK_INFO record{};
            record.bValid = true;
            record.nSdkKey = key;
            std::memcpy(record.Info, entry.Info, sizeof record.Info);
            CDataManage::GetInstance()->SetSdkInfo(key, record);
        }
    }

    template <class Fn>
    Fn Hook(const char* name) const
    {
        // RTLD_NOLOAD gives a handle only if the scripted library is already loaded and never
        // loads it. dlclose then drops just that extra reference. Null comes back if the library
        // is not loaded or the symbol is missing.
        void* h = dlopen(scripted.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!h)
            return nullptr;
        Fn fn = reinterpret_cast<Fn>(dlsym(h, name));
        dlclose(h);
        return fn;
    }
    // How many devices the scripted plug-in's next searches find (-1: fail).
    void ScriptSearch(int found) const
    {
        // Does nothing when the hook is not found.
        if (auto set = Hook<void (*)(int)>("Scripted_SetSearch"))
            set(found);
    }
};

class HostEnv : public ::testing::Environment {
public:
    // Deletes the process-wide host, whose destructor releases the plug-in manager, and clears the
    // pointer so a later Get would build a new one.
    void TearDown() override
    {
        delete PluginHost::Instance();
        PluginHost::Instance() = nullptr;
    }
};

// Answers every message box (and directory dialog) that opens, recording
// what it showed. The answer is the text of the button to press; without
// one queued, the first button the page added ("OK").
class BoxDriver {
public:
    struct Seen {
        QMessageBox::Icon icon;
        QString title, text;
        QStringList buttons;  // in the order the page added them
    };

    BoxDriver()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }

    // Queued answers are used one per message box, in order; a directory dialog does not consume
    // one.
    void Answer(const QString& buttonText) { m_answers.push_back(buttonText); }
    // The folder the next directory dialog returns (empty: it is cancelled).
    void PickDirectory(const QString& dir) { m_directories.push_back(dir); }

    std::vector<Seen> seen;
    int directoryDialogs = 0;

private:
    void Poll()
    {
        // The modal is marked so that later ticks skip it while it is still visible after being
        // answered.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("devpagesAnswered").toBool())
            return;
        modal->setProperty("devpagesAnswered", true);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            Seen s{box->icon(), box->windowTitle(), box->text(), {}};
            // The pages add the accepting button ("OK") first, then "Cancel".
            std::vector<std::pair<int, QAbstractButton*>> buttons;
            // Sorted stably by the numeric button role. AcceptRole is 0 and RejectRole is 1, so an
            // accepting OK comes before Cancel, and buttons with the same role keep their added
            // order.
            for (QAbstractButton* b : box->buttons())
                buttons.emplace_back(int(box->buttonRole(b)), b);
            std::stable_sort(buttons.begin(), buttons.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [role, b] : buttons)
                s.buttons << b->text();
            // With no answer queued, the first listed button is wanted; QStringList::value gives
            // an empty string when the box has no buttons.
            const QString wanted = m_answers.empty() ? s.buttons.value(0) : m_answers.front();
            if (!m_answers.empty())
                m_answers.pop_front();
            seen.push_back(s);
            for (const auto& [role, b] : buttons) {
                if (b->text() == wanted) {
                    b->click();
                    return;
                }
            }
            // A wanted text that matches no button rejects the box, which stays recorded in seen.
            box->reject();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            ++directoryDialogs;
            const QString dir = m_directories.empty() ? QString() : m_directories.front();
            if (!m_directories.empty())
                m_directories.pop_front();
            if (dir.isEmpty()) {
                dialog->reject();
            } else {
                // The queued folder becomes the dialog's current directory before it is accepted.
                dialog->setDirectory(dir);
                static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it
            }
        }
    }
    QTimer m_timer;
    std::deque<QString> m_answers;
    std::deque<QString> m_directories;
};

// A child process started with posix_spawn and stopped by its pid.
class Child {
public:
    // argv is copied so its buffers can be passed as non-const char*, and the list ends with
    // nullptr. stdout goes to /dev/null and args[0] is searched in PATH. The return value only
    // reports whether the spawn call succeeded.
    bool Start(const std::vector<std::string>& argv)
    {
        std::vector<std::string> copy = argv;
        std::vector<char*> args;
        for (auto& a : copy)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }
    void Stop()
    {
        // SIGKILL is followed by waitpid, which reaps the child. Resetting the pid to -1 makes a
        // second Stop, such as the destructor's, do nothing.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    ~Child() { Stop(); }

private:
    pid_t m_pid = -1;
};

inline std::string DeviceXml(int id, const std::string& name, const std::string& address, int port, int fac,
                             int type = 1, int bIp = 0, const std::string& serial = "")
{
    return "<Device ID=\"" + std::to_string(id) + "\" bIp=\"" + std::to_string(bIp) + "\" MAC=\"" + serial +
           "\" DevName=\"" + name + "\" Adress=\"" + address + "\" Port=\"" + std::to_string(port) +
           "\" UserName=\"admin\" PassWord=\"12345\" TotalChannel=\"4\" DigitChannel=\"0\" AlarmChannel=\"0\" "
           "DevFac=\"" + std::to_string(fac) + "\" DevType=\"" + std::to_string(type) + "\" OrgID=\"0\"/>";
}

// One installation and one logged-in administrator under a real main window.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PluginHost::Get();
        for (const char* sub : {"bin", "User/velum", "Language", "home", "config", "tmp"})
            std::filesystem::create_directories(tmp.file(sub));
        const std::string languages = halvex::test::SourceDir() + "/halvex3/resources/Language";
        for (const char* file : {"English.ini", "Chinese.ini"})
            std::filesystem::copy_file(languages + "/" + file, tmp.file(std::string("Language/") + file));
        // Each old value is saved before the variable is pointed into the temporary folder, and
        // TearDown puts it back.
        SaveEnv("HOME", tmp.file("home"));
        SaveEnv("XDG_CONFIG_HOME", tmp.file("config"));
        SaveEnv("TMPDIR", tmp.file("tmp"));
        // These are only defaults: a test may change them, devicesXml or globalId before calling
        // Build, which writes them out.
        globalConfig = "[Basic]\nLanguage=English\nTitle=Devices\n";
        userConfig = "[Storage]\nMiniLimitSpace=1024\nTimePackInterval=15\n";
    }

    void TearDown() override
    {
        // The window goes first, while the services, program folder and data store it used are
        // still in place.
        window.reset();
        CMainWidget::SetServices({});
        halvex3::SetProgramDir({});
        CDataManage::ReleaseInstance();
        // Restored in reverse order, so if a name were saved twice, its value from before the
        // first save wins. A variable that did not exist is unset again.
        for (auto it = savedEnv.rbegin(); it != savedEnv.rend(); ++it) {
            if (it->second.second)
                setenv(it->first.c_str(), it->second.first.c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

    void SaveEnv(const char* name, const std::string& value)
    {
        const char* old = getenv(name);
        // Stores the old value together with whether the variable existed, so an empty value and
        // an absent one are told apart.
        savedEnv.emplace_back(name, std::make_pair(old ? std::string(old) : std::string(), old != nullptr));
        setenv(name, value.c_str(), 1);
    }

    std::string UserFile(const std::string& name) const { return tmp.file("User/velum/" + name); }

    // Writes the files, logs "velum" in, builds the window.
    void Build()
    {
        WriteFile(tmp.file("User/Config.ini"), globalConfig);
        WriteFile(UserFile("Config.ini"), userConfig);
        // data.xml wraps devicesXml in a DeviceInfo document with an empty OrgInfo and a GlobalID
        // taken from globalId.
        WriteFile(UserFile("data.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DeviceInfo><OrgInfo/>"
                                        "<GlobalID ID=\"" + std::to_string(globalId) + "\"/>" + devicesXml +
                                            "</DeviceInfo>");
        WriteFile(UserFile("userinfo.xml"), "<Userinfo UserName=\"velum\" PicturePath=\"\" UserPhone=\"\" "
                                            "UserPassword=\"\" UserID=\"1\" UserType=\"1\" UserPower=\"255\"/>");
        const QString bin = QString::fromStdString(tmp.file("bin"));
        halvex3::SetProgramDir(bin);
        CInitLanguage::GetInstance()->Init(bin);
        CInitLanguage::GetInstance()->LoadLanguage(QString::fromStdString(tmp.file("User/Config.ini")));
        store = CDataManage::GetInstance();
        store->SetUserName(QStringLiteral("velum"));
        store->SetUserFolder(QString::fromStdString(tmp.file("User/velum")));
        store->LoadUserData();
        // After LoadUserData, the new store learns the plug-ins, since the host loaded them only
        // once.
        PluginHost::TellStore();

        MAINWIDGET_SERVICES s;
        // loadPlugins is false because PluginHost already loaded the plug-ins. customise runs
        // after both pages are installed, so a test can override what they set.
        s.loadPlugins = false;
        s.closeWaitMs = 3000;
        s.recordStopPassMs = 5;
        InstallDeviceManagePage(s);
        InstallSystemManagePage(s);
        customise(s);
        CMainWidget::SetServices(s);
        window = std::make_unique<CMainWidget>(nullptr);
        QObject::connect(window.get(), &CMainWidget::sig_InsertOperateInfo, window.get(),
                         [this](long, QString text) { notices.push_back(text); });
        QObject::connect(window.get(), &CMainWidget::sig_AddDevice, window.get(),
                         [this](long id) { added.push_back(id); });
        QObject::connect(window.get(), &CMainWidget::sig_DelDevice, window.get(),
                         [this](long id, int) { deleted.push_back(id); });
        QObject::connect(window.get(), &CMainWidget::sig_UpdateDevice, window.get(),
                         [this](long id) { updated.push_back(id); });
        window->show();
    }

    // Opens the device tab the way the operator does.
    CDeviceManagePage* OpenDevicePage()
    {
        // Opens the page with a click on the tab button. addPage keeps its old value when the page
        // is not a CDeviceManagePage.
        window->TabButton(CMainWidget::PageDevice)->click();
        auto* page = qobject_cast<CDeviceManagePage*>(window->Page(CMainWidget::PageDevice));
        if (page)
            addPage = page->AddPage();
        return page;
    }

    // F and Table dereference addPage, so OpenDevicePage must have returned a page first.
    const CDeviceAddPageForm& F() const { return *addPage->Form(); }
    QTableWidget* Table() const { return F().m_tableWidget; }
    QStringList Column(int column) const
    {
        QStringList out;
        for (int r = 0; r < Table()->rowCount(); ++r)
            out << (Table()->item(r, column) ? Table()->item(r, column)->text() : QString());
        return out;
    }
    int RowOf(const QString& name) const { return int(Column(0).indexOf(name)); }
    void ClickRow(const QString& name)
    {
        const int row = RowOf(name);
        ASSERT_GE(row, 0) << name.toStdString();
        // setCurrentCell does not emit cellClicked, so that signal is emitted by hand as a mouse
        // click would emit it.
        Table()->setCurrentCell(row, 0);
        emit Table()->cellClicked(row, 0);
    }
    // What the operation-log notices said, once the dispatcher passed them on.
    bool WaitNotices(size_t count) { return Wait([&] { return notices.size() >= count; }); }

    TempDir tmp;
    std::string globalConfig;
    std::string userConfig;
    std::string devicesXml;
    int globalId = 1;
    std::function<void(MAINWIDGET_SERVICES&)> customise = [](MAINWIDGET_SERVICES&) {};
    std::vector<std::pair<std::string, std::pair<std::string, bool>>> savedEnv;

    CDataManage* store = nullptr;
    std::unique_ptr<CMainWidget> window;
    CDeviceAddPage* addPage = nullptr;
    std::vector<QString> notices;
    std::vector<long> added, deleted, updated;
};

} // namespace devpages
