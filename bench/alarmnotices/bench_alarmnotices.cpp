// A storm of alarm notices (10,000 by default) posted on the bus as the alarm
// handler posts them: the dispatcher thread hands each to the main window,
// which fills a pooled record; the information dialog lists it and logs it to
// ProcessInfo.db, the notice bar takes it into its ring. Timed from the first
// post until the dialog has taken the last notice and the log has written
// its last queued row (the rows are counted in the file), against plain SQLite
// inserts of the same rows (one prepared statement, one transaction per row,
// as the log does) in the same run, and reported as a ratio. A 1-ms timer on
// the GUI thread measures the longest stall of its event loop during the
// storm; the resident size is sampled every quarter of the storm, so that the
// 500/250 release of the dialog's lists shows as a flat line.
#include "alarm/alarmnoticebar.h"
#include "alarm/alarmnoticewidget.h"
#include "base/translatedbox.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "logic/busmsg.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/mainwidget.h"
#include "testsupport.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using halvex::test::TempDir;
using halvex::test::WriteFile;

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

CMD_MSG Notice(int i, int32_t time)
{
    // Classes 0 to 3 on the four channels of two devices.
    CMD_MSG msg = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
    msg.nPayload[kPayloadChannel] = i % 4;
    msg.nPayload[1] = i % 4;
    msg.nPayload[kPayloadDevice] = 1 + i % 2;
    msg.nPayload[7] = time + i;
    return msg;
}

// The same rows through a bare connection: one prepared insert, each row its
// own transaction. Seconds.
double PlainInserts(const std::string& path, int count, int32_t time)
{
    double seconds = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
        db.setDatabaseName(QString::fromStdString(path));
        if (!db.open()) {
            std::fprintf(stderr, "plain database: %s\n", qPrintable(db.lastError().text()));
            return -1;
        }
        QSqlQuery q(db);
        q.exec(QStringLiteral("CREATE TABLE velumalarm(id INTEGER PRIMARY KEY AUTOINCREMENT, devID INTEGER NOT "
                              "NULL, channelNo INTEGER, alarmType INTEGER, receiveTime datetime)"));
        q.prepare(QStringLiteral("INSERT INTO velumalarm(devID,channelNo,alarmType,receiveTime)VALUES(?,?,?,?)"));
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < count; ++i) {
            const CMD_MSG m = Notice(i, time);
            q.addBindValue(m.nPayload[kPayloadDevice]);
            q.addBindValue(m.nPayload[kPayloadChannel]);
            q.addBindValue(m.nPayload[1]);
            q.addBindValue(QDateTime::fromSecsSinceEpoch(m.nPayload[7]).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            if (!q.exec()) {
                std::fprintf(stderr, "plain insert: %s\n", qPrintable(q.lastError().text()));
                return -1;
            }
        }
        seconds = double(clock.nsecsElapsed()) / 1e9;
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plain"));
    return seconds;
}

std::string DeviceXml(int id, const char* name)
{
    return "<Device ID=\"" + std::to_string(id) + "\" bIp=\"0\" MAC=\"\" DevName=\"" + name +
           "\" Adress=\"127.0.0.1\" Port=\"" + std::to_string(30000 + id) +
           "\" UserName=\"admin\" PassWord=\"x\" TotalChannel=\"4\" DigitChannel=\"0\" AlarmChannel=\"2\" "
           "DevFac=\"1\" DevType=\"1\" OrgID=\"0\"/>";
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;

    TempDir tmp;
    std::filesystem::create_directories(tmp.file("bin"));
    const std::string folder = tmp.file("User/velum");
    std::filesystem::create_directories(folder);
    WriteFile(tmp.file("User/Config.ini"), "[Basic]\nLanguage=English\n");
    WriteFile(folder + "/data.xml",
              "<DeviceInfo><GlobalID ID=\"3\"/>" + DeviceXml(1, "Gate") + DeviceXml(2, "Yard") + "</DeviceInfo>");
    WriteFile(folder + "/userinfo.xml", "<Userinfo UserName=\"velum\" PicturePath=\"\" UserPhone=\"\" "
                                        "UserPassword=\"\" UserID=\"2\" UserType=\"0\" UserPower=\"255\"/>");
    halvex3::SetProgramDir(QString::fromStdString(tmp.file("bin")));
    halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
    CDataManage* store = CDataManage::GetInstance();
    store->SetUserName(QStringLiteral("velum"));
    store->SetUserFolder(QString::fromStdString(folder));
    store->LoadUserData();

    MAINWIDGET_SERVICES s;
    s.loadPlugins = false;
    s.moduleFactory = [](int, CLogicMdl*) -> CProcessBase* { return nullptr; };
    s.closeWaitMs = 3000;
    CMainWidget::SetServices(s);
    auto window = std::make_unique<CMainWidget>(nullptr);
    CAlarmNoticeWidget* dialog = window->AlarmNoticeWidget();
    CAlarmNoticeBar* bar = window->AlarmNoticeBar();
    if (!dialog || !bar) {
        std::fprintf(stderr, "the main window has no information dialog or notice bar\n");
        return 1;
    }

    // Notices the dialog has taken: its slot runs first (connected earlier),
    // so this count is reached only after the row is listed and logged.
    int taken = 0;
    QObject::connect(window.get(), &CMainWidget::sig_InsertAlarmInfo, dialog, [&taken](long) { ++taken; });

    // The GUI thread's longest gap between two turns of a 1-ms timer.
    QElapsedTimer beat;
    qint64 longestStallNs = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestStallNs = std::max(longestStallNs, beat.nsecsElapsed());
        beat.restart();
    });

    // Warm up: the log's tables exist and the first notice is drawn.
    const int32_t time = int32_t(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)).toSecsSinceEpoch());
    app.processEvents();

    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    std::vector<long> rss;
    rss.push_back(ResidentKiB());
    // The poster plays the alarm handler: it posts as fast as the bounded
    // inbox takes them, retrying a refused post.
    std::atomic<int> posted{0};
    QElapsedTimer clock;
    clock.start();
    beat.start();
    heartbeat.start(1);
    std::thread poster([&] {
        for (int i = 0; i < count; ++i) {
            CMD_MSG m = Notice(i, time);
            while (registry->PostGuiMessage(&m) < 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            posted = i + 1;
        }
    });
    int nextSample = count / 4;
    const qint64 limitMs = 600000;
    while (taken < count && clock.elapsed() < limitMs) {
        app.processEvents(QEventLoop::AllEvents, 5);
        while (taken >= nextSample && nextSample <= count) {
            rss.push_back(ResidentKiB());
            nextSample += std::max(1, count / 4);
        }
    }
    // The log writes its queue in batches; the storm ends with its last row.
    store->GetProcessInfoDB().Flush();
    const double stormSeconds = double(clock.nsecsElapsed()) / 1e9;
    heartbeat.stop();
    poster.join();
    if (taken < count) {
        std::fprintf(stderr, "only %d of %d notices arrived in %lld ms\n", taken, count, limitMs);
        return 1;
    }
    dialog->WaitRelease(10000);
    rss.push_back(ResidentKiB());
    long logged = -1;
    {
        QSqlQuery rows(QSqlDatabase::database(QStringLiteral("ProcessInfo")));
        if (rows.exec(QStringLiteral("SELECT count(*) FROM velumalarm")) && rows.next())
            logged = rows.value(0).toLongLong();
    }
    if (logged != count) {
        std::fprintf(stderr, "ProcessInfo.db holds %ld of %d alarms\n", logged, count);
        return 1;
    }

    const double plainSeconds = PlainInserts(tmp.file("plain.db"), count, time);
    if (plainSeconds <= 0)
        return 1;

    std::printf("alarm notices: %d\n", count);
    std::printf("through the dispatcher to the dialog, bar and ProcessInfo.db: %.3f s (%.1f us a notice)\n",
                stormSeconds, stormSeconds * 1e6 / count);
    std::printf("plain SQLite inserts of the same rows:                      %.3f s (%.1f us a row)\n",
                plainSeconds, plainSeconds * 1e6 / count);
    std::printf("ratio: %.2f\n", stormSeconds / plainSeconds);
    std::printf("GUI thread's longest stall: %.1f ms\n", double(longestStallNs) / 1e6);
    std::printf("rows in ProcessInfo.db: %ld\n", logged);
    std::printf("dialog: %d alarms listed, %d release passes; dropped at the inbox: 0 (posts retried)\n",
                dialog->alarmCount(), dialog->ReleasePasses());
    std::printf("resident KiB (start, each quarter, end):");
    for (long k : rss)
        std::printf(" %ld", k);
    std::printf("\n");

    window.reset();
    CMainWidget::SetServices({});
    halvex3::BoxAnswers() = {};
    CDataManage::ReleaseInstance();
    return 0;
}
