// A main window on a hand-written user folder: the real registry, dispatcher
// and router, with recording modules in place of the live-view and
// configuration modules (what the window posts is seen as the modules get
// it), an injected clock and recorded warning boxes.
#pragma once

#include "base/translatedbox.h"
#include "modules/modules_fixture.h"

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "logic/logicmdl.h"
#include "logic/processbase.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/mainwidget.h"

#include <QApplication>
#include <QDateTime>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace mw {

using halvex::test::TempDir;
using halvex::test::WriteFile;
using mods::WaitUntil;

// What the recording modules were handed, in order.
class Posted {
public:
    // A function-local static, so every RecordingModule in the binary appends to one shared list;
    // SetUp clears it, so each test sees only what its own window posted.
    static Posted& Get()
    {
        static Posted p;
        return p;
    }
    // Called from the modules' handlers while the test thread reads through Find, so each append
    // takes the same lock.
    void Add(const CMD_MSG& m)
    {
        std::lock_guard lock(m_lock);
        m_msgs.push_back(m);
    }
    // Returns copies of the matching messages in arrival order. The caller can inspect them after
    // the lock is released while modules keep adding.
    std::vector<CMD_MSG> Find(int code) const
    {
        std::lock_guard lock(m_lock);
        std::vector<CMD_MSG> out;
        for (const CMD_MSG& m : m_msgs)
            if (m.nCmdCode == code)
                out.push_back(m);
        return out;
    }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_msgs.clear();
    }

private:
    // Mutable so that the const Find can still lock it.
    mutable std::mutex m_lock;
    std::vector<CMD_MSG> m_msgs;
};

// Records every request and notification; a stop-recording request ends the
// channel's manual recording in the store, as the live-view module reports it.
class RecordingModule : public CProcessBase {
public:
    explicit RecordingModule(CLogicMdl* router) : CProcessBase(router, false) {}
    // Stop runs here rather than in the base destructor, while this object is still a
    // RecordingModule and its overrides are still the ones called.
    ~RecordingModule() override { Stop(-1); }

protected:
    // Every request is recorded before anything else. A stop-recording request also clears the
    // store's manual-record flag under the key "device:channel" while stopRecords is set. For
    // example, device 2 and channel 3 give "2:3", the same form the tests pass to
    // SetHandleRecordState.
    int OnRequest(MDL_MSG* m) override
    {
        Posted::Get().Add(*m);
        if (m->nCmdCode == REQ_RP_STOP_RECORD && stopRecords)
            CDataManage::GetInstance()->SetHandleRecordState(
                std::to_string(m->nPayload[kPayloadDevice]) + ":" + std::to_string(m->nPayload[kPayloadChannel]), false);
        return 0;
    }
    int OnNotify(MDL_MSG* m) override
    {
        Posted::Get().Add(*m);
        return 0;
    }

public:
    // Atomic because the module's handler reads it while a test changes it. SetUp sets it back to
    // true, and a test sets it to false to make a channel that never stops recording.
    static inline std::atomic<bool> stopRecords{true};
};

// Only the live-view and configuration ids get a RecordingModule. Every other id gets nullptr, so
// no module is built for it.
inline CProcessBase* RecordingFactory(int id, CLogicMdl* router)
{
    if (id == MDL_REALPLAY || id == MDL_CONFIGURE)
        return new RecordingModule(router);
    return nullptr;
}

// The port is 30000 plus the id, so the two default devices, 1 and 2, get ports 30001 and 30002.
inline std::string DeviceXml(int id, const char* name, int channels)
{
    return "<Device ID=\"" + std::to_string(id) + "\" bIp=\"0\" MAC=\"\" DevName=\"" + name +
           "\" Adress=\"127.0.0.1\" Port=\"" + std::to_string(30000 + id) +
           "\" UserName=\"admin\" PassWord=\"x\" TotalChannel=\"" + std::to_string(channels) +
           "\" DigitChannel=\"0\" AlarmChannel=\"0\" DevFac=\"1\" DevType=\"1\" OrgID=\"0\"/>";
}

class MainWidgetTest : public ::testing::Test {
protected:
    // userConfig and devicesXml are only defaults. Build writes them, so a test may change them
    // between SetUp and Build. The injected clock starts at 10:00 on a Monday.
    void SetUp() override
    {
        mods::AppFolder::Get();
        Posted::Get().Clear();
        RecordingModule::stopRecords = true;
        std::filesystem::create_directories(tmp.file("bin"));
        std::filesystem::create_directories(tmp.file("User/velum"));
        WriteFile(tmp.file("User/Config.ini"), "[Basic]\nTitle=Gate House\nLanguage=English\n");
        userConfig = "[Basic]\nRecoverPreview=true\n[Time]\nisCheck=67\nCheckTime=03:00:00\n";
        devicesXml = DeviceXml(1, "Gate", 4) + DeviceXml(2, "Yard", 8);
        now = QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0));
    }
    // Order matters: the window goes first, before its services, the box hooks and the store it
    // uses. Tests that build more than once call this themselves, and it may run again on an
    // already emptied fixture.
    void TearDown() override
    {
        window.reset();
        CMainWidget::SetServices({});
        halvex3::BoxAnswers() = {};
        halvex3::SetProgramDir({});
        CDataManage::ReleaseInstance();
    }

    // Loads the user's files as the login leaves them, then builds the window.
    void Build(const QString& user = QStringLiteral("Velum"), int rights = 0, bool userFolder = true)
    {
        // The folder name is lowercased, so "vElUm" and "Velum" both write User/velum, the folder
        // UserFile names.
        const std::string folder = tmp.file("User/" + user.toLower().toStdString());
        std::filesystem::create_directories(folder);
        WriteFile(folder + "/Config.ini", userConfig);
        WriteFile(folder + "/data.xml", "<DeviceInfo><GlobalID ID=\"9\"/>" + devicesXml + "</DeviceInfo>");
        WriteFile(folder + "/userinfo.xml", "<Userinfo UserName=\"" + user.toLower().toStdString() +
                                                "\" PicturePath=\"\" UserPhone=\"\" UserPassword=\"\" UserID=\"2\" "
                                                "UserType=\"0\" UserPower=\"" + std::to_string(rights) + "\"/>");
        halvex3::SetProgramDir(QString::fromStdString(tmp.file("bin")));
        CDataManage* store = CDataManage::GetInstance();
        // This first box hook only silences boxes raised while the store loads. The one set below
        // records only what the window raises.
        halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
        store->SetUserName(user);
        store->SetUserFolder(QString::fromStdString(folder));
        store->LoadUserData();
        // The files are removed after the store has loaded them, so only the window finds the user
        // folder missing.
        if (!userFolder)
            std::filesystem::remove_all(tmp.file("User"));

        MAINWIDGET_SERVICES s;
        s.loadPlugins = false;
        s.moduleFactory = &RecordingFactory;
        s.now = [this] { return now; };
        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            warnings.push_back(title + "|" + text);
        };
        s.closeWaitMs = 3000;
        s.recordStopPassMs = 5;
        s.backupQuit = [this] { return backupQuitResult; };
        // Runs last, so a test's customise can replace any service set above it.
        customise(s);
        CMainWidget::SetServices(s);
        window = std::make_unique<CMainWidget>(nullptr);
    }

    std::string UserFile(const char* name) const { return tmp.file(std::string("User/velum/") + name); }

    TempDir tmp;
    std::string userConfig;
    std::string devicesXml;
    QDateTime now;
    std::vector<QString> warnings;
    bool backupQuitResult = true;
    std::function<void(MAINWIDGET_SERVICES&)> customise = [](MAINWIDGET_SERVICES&) {};
    std::unique_ptr<CMainWidget> window;
};

} // namespace mw
