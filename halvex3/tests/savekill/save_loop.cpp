// Saves one user file again and again through the program's own save routine
// until it is killed, so that a test can kill it at any moment of a save.
// Usage: save_loop <kind> <user folder> [passes]. It writes "saving" to
// stdout once the first save has finished. Each pass alternates a small and a
// large content, so a torn file cannot pass for a whole one. Bounded: it ends
// by itself after `passes` passes (default kMaxPasses).
//
// With HALVEX_SAVE_STOP_TARGET=<path> and HALVEX_SAVE_STOP_AT=<n> it stops
// itself (SIGSTOP) right before the n-th rename onto that path, when the
// save's temporary holds the new content in full: a test kills it there,
// certain to be in the middle of a save.
#include "base/translatedbox.h"
#include "business/tvwall.h"
#include "business/tvwallformresizer.h"
#include "data/alarmlinkconfig.h"
#include "data/backupplan.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/monitorscheme.h"
#include "data/systemconfig.h"
#include "data/textfield.h"
#include "data/userfiles.h"
#include "data/xmldeviceinfo.h"
#include "emap/emapdocument.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/mainwidget.h"

#include <QApplication>
#include <QDir>

#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <signal.h>
#include <string>

// Every save of a user file puts its temporary in place with rename(2), its
// own or Qt's for the settings file, except Qt's save of a file that does not
// exist yet: that one gives its unnamed temporary the name with linkat(2).
// Defined here, these stand before the C library's for the helper and the Qt
// libraries it loads; a save counted as number HALVEX_SAVE_STOP_AT stops the
// helper before its rename, or right after its link (there is no file before).
namespace {

bool CountsAsTheStop(const char* to)
{
    static const char* const target = std::getenv("HALVEX_SAVE_STOP_TARGET");
    static const char* const at = std::getenv("HALVEX_SAVE_STOP_AT");
    static int left = target ? std::atoi(at ? at : "1") : 0;
    if (!target || left <= 0 || !to)
        return false;
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(to, ec);
    return !ec && canonical == std::filesystem::weakly_canonical(target, ec) && !ec && --left == 0;
}

} // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    if (CountsAsTheStop(to))
        ::raise(SIGSTOP);
    return real(from, to);
}

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept
{
    using Linkat = int (*)(int, const char*, int, const char*, int);
    static const Linkat real = reinterpret_cast<Linkat>(::dlsym(RTLD_NEXT, "linkat"));
    const int r = real(fromDir, from, toDir, to, flags);
    if (r == 0 && toDir == AT_FDCWD && CountsAsTheStop(to))
        ::raise(SIGSTOP);
    return r;
}

namespace {

constexpr int kMaxPasses = 200000;
constexpr int kLarge = 400;

std::string Path(const QString& folder, const char* name)
{
    return (folder + QLatin1Char('/') + QLatin1String(name)).toStdString();
}

// Entries for pass `pass`: few on even passes, many on odd ones.
int EntriesFor(int pass)
{
    return pass % 2 ? kLarge : 2;
}

std::function<bool(int)> DeviceFile(const QString& folder)
{
    auto file = std::make_shared<XMLDeviceInfo>();
    file->LoadFile(Path(folder, "data.xml").c_str());
    return [file](int pass) {
        file->Clear();
        for (int i = 0; i < EntriesFor(pass); ++i) {
            DEVICE_INFO d{};
            halvex3::SetField(d.DevName, ("Device " + std::to_string(i) + " of pass " + std::to_string(pass)).c_str());
            halvex3::SetField(d.Adress, "192.168.1.10");
            halvex3::SetField(d.UserName, "admin");
            d.TotalChannel = 4;
            d.Port = 8000;
            d.DevType = 1;
            d.DevFac = 6;
            file->AddDevice(&d);
        }
        return file->SaveFile() == 0;
    };
}

std::function<bool(int)> AlarmLink(const QString& folder)
{
    const std::string path = Path(folder, "alarmlink.xml");
    return [path](int pass) {
        CAlarmLinkConfig config;
        for (int i = 0; i < EntriesFor(pass); ++i)
            config.CreateSource(1, i, 0);
        return config.Save(path.c_str()) == 0;
    };
}

std::function<bool(int)> MonitorScheme(const QString& folder)
{
    auto scheme = std::make_shared<XMLMonitorScheme>();
    scheme->LoadFile(Path(folder, "MonitorScheme.xml").c_str());
    return [scheme](int pass) {
        while (XMLTask* task = scheme->GetFirstTask())
            scheme->DeleteTaskById(task->GetID());
        for (int i = 0; i < EntriesFor(pass); ++i)
            scheme->AddTask(new XMLTask(0, ("Tour " + std::to_string(i)).c_str(), 4));
        return scheme->SaveFile() == 0;
    };
}

std::function<bool(int)> Backup(const QString& folder)
{
    auto plan = std::make_shared<CXmlBackUpManager>();
    plan->LoadFile(Path(folder, "backup.xml").c_str());
    return [plan](int pass) {
        plan->ClearChannels();
        plan->SetName(("Plan " + std::to_string(pass)).c_str());
        for (int i = 0; i < EntriesFor(pass); ++i)
            plan->AddChannel(1, i, ("Channel " + std::to_string(i)).c_str(), 2);
        return plan->SaveFile() == 0;
    };
}

std::function<bool(int)> UserInfo(const QString& folder)
{
    const std::string path = Path(folder, "userinfo.xml");
    return [path](int pass) {
        XMLUserInfo info;
        halvex3::SetField(info.UserName, "velum");
        info.UserType = 1;
        for (int i = 0; i < EntriesFor(pass); ++i) {
            USER_DEVICE_INFO d{};
            halvex3::SetField(d.DeviceName, ("Device " + std::to_string(i)).c_str());
            halvex3::SetField(d.DeviceIP, ("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)).c_str());
            d.DevicePort = 8000;
            info.AddDevice(d);
        }
        return info.SaveFile(path.c_str()) == 0;
    };
}

std::function<bool(int)> UserList(const QString& folder)
{
    const std::string path = Path(folder, "userlist.xml");
    return [path](int pass) {
        XMLUserList list;
        for (int i = 0; i < EntriesFor(pass); ++i) {
            USER_LIST_INFO u{};
            halvex3::SetField(u.UserName, ("user" + std::to_string(i)).c_str());
            list.AddUser(&u);
        }
        return list.SaveFile(path.c_str()) == 0;
    };
}

std::function<bool(int)> BackupPeriods(const QString& folder)
{
    auto periods = std::make_shared<CXmlBackupPeriodTimeManager>();
    periods->LoadFile(Path(folder, "backupPeriod.xml").c_str());
    return [periods](int pass) {
        periods->ClearWeeks();
        for (int i = 0; i < EntriesFor(pass); ++i)
            periods->AddWeek(i)->AddPeriod(0, 2, i, i + 1);
        return periods->SaveFile() == 0;
    };
}

std::function<bool(int)> MapInfo(const QString&)
{
    QDir().mkpath(emap::MapsDir());
    auto doc = std::make_shared<CEMapDocument>();
    doc->Load(emap::MapInfoPath());
    return [doc](int pass) {
        tinyxml2::XMLElement* pictures = doc->ImgInfo();
        pictures->DeleteChildren();
        for (int i = 0; i < EntriesFor(pass); ++i) {
            tinyxml2::XMLElement* img = doc->Doc()->NewElement("IMG");
            img->SetAttribute("id", 10001 + i);
            img->SetAttribute("name", ("Floor " + std::to_string(i)).c_str());
            img->SetAttribute("image", "floor.png");
            img->SetAttribute("desc", "");
            pictures->InsertEndChild(img);
        }
        return doc->Save();
    };
}

std::function<bool(int)> Config(const QString& folder)
{
    return [folder](int pass) {
        SYSTEM_CONFIG config;
        halvex3::ReadSystemConfig(config, folder, halvex3::ProgramDir());
        // The sound file names the pass and grows with it; the last group
        // written (Time) repeats the pass, so a cut-off file shows.
        config.SoundFile = QStringLiteral("pass%1-").arg(pass) + QString(EntriesFor(pass) * 8, QLatin1Char('s'));
        config.isCheck = pass | 1;
        return halvex3::WriteSystemConfig(config, folder, halvex3::ProgramDir());
    };
}

// The program-wide settings beside the user folders, which also hold the
// remembered login: the language names the pass and grows with it.
std::function<bool(int)> GlobalConfig(const QString& folder)
{
    return [folder](int pass) {
        SYSTEM_CONFIG config;
        halvex3::ReadSystemConfig(config, folder, halvex3::ProgramDir());
        config.Language = QStringLiteral("pass%1-").arg(pass) + QString(EntriesFor(pass) * 8, QLatin1Char('l'));
        return halvex3::WriteSystemConfig(config, folder, halvex3::ProgramDir());
    };
}

std::function<bool(int)> TvWall(const QString& folder)
{
    auto wall = std::make_shared<CTVWall>();
    const QString path = folder + QStringLiteral("/TVWall.xml");
    return [wall, path](int pass) {
        wall->resizer()->resize(600 + EntriesFor(pass), 400 + pass % 100);
        return wall->savetoXML(path);
    };
}

std::function<bool(int)> Preview(const QString&)
{
    MAINWIDGET_SERVICES s;
    s.loadPlugins = false;
    halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
    s.backupStart = [](bool) { return true; };
    s.backupQuit = [] { return true; };
    CMainWidget::SetServices(s);
    auto window = std::make_shared<CMainWidget>(nullptr);
    return [window](int pass) {
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        registry->m_livePanesShown = pass % 2 ? CRuntimeRegistry::kLiveWndCount : 4;
        {
            auto lock = registry->LockSlots();
            for (int i = 0; i < CRuntimeRegistry::kLiveWndCount; ++i) {
                CPlayWndInfo* w = registry->GetWndInfo(i);
                w->nState = 1;
                w->nPlayState = 1;
                w->nOpener = 1;
                w->nStreamType = 1;
                w->lDevId = 1;
                w->nChannel = i;
            }
        }
        window->SavePreview();
        return true;
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: save_loop <kind> <user folder> [passes]\n");
        return 2;
    }
    const int passes = argc == 4 ? std::atoi(argv[3]) : kMaxPasses;
    if (passes < 1 || passes > kMaxPasses) {
        std::fprintf(stderr, "passes: 1 to %d\n", kMaxPasses);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string kind = argv[1];
    const QString folder = QString::fromLocal8Bit(argv[2]);
    // The program folder beside the user folders, as installed.
    halvex3::SetProgramDir(QDir(folder).absoluteFilePath(QStringLiteral("../../bin")));
    CDataManage* store = CDataManage::GetInstance();
    // Released before the application goes, as the program does: the log
    // database's purge thread must end before Qt's SQL statics are destroyed.
    struct Release {
        ~Release() { CDataManage::ReleaseInstance(); }
    } release;
    halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
    store->SetUserName(QStringLiteral("velum"));
    store->SetUserFolder(folder);
    store->LoadUserData();

    std::function<bool(int)> save;
    if (kind == "data.xml")
        save = DeviceFile(folder);
    else if (kind == "preview.xml")
        save = Preview(folder);
    else if (kind == "TVWall.xml")
        save = TvWall(folder);
    else if (kind == "alarmlink.xml")
        save = AlarmLink(folder);
    else if (kind == "MonitorScheme.xml")
        save = MonitorScheme(folder);
    else if (kind == "backup.xml")
        save = Backup(folder);
    else if (kind == "userinfo.xml")
        save = UserInfo(folder);
    else if (kind == "userlist.xml")
        save = UserList(folder);
    else if (kind == "backupPeriod.xml")
        save = BackupPeriods(folder);
    else if (kind == "map.info")
        save = MapInfo(folder);
    else if (kind == "Config.ini")
        save = Config(folder);
    else if (kind == "global Config.ini")
        save = GlobalConfig(folder);
    if (!save) {
        std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
        return 2;
    }
    for (int pass = 0; pass < passes; ++pass) {
        if (!save(pass)) {
            std::fprintf(stderr, "save %d of %s failed\n", pass, kind.c_str());
            return 1;
        }
        if (pass == 0) {
            std::fputs("saving\n", stdout);
            std::fflush(stdout);
        }
    }
    return 0;
}
