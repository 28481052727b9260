// A logged-in user on a hand-written user folder (devices in data.xml, the
// log database beside the program folder), with the alarm pages' message
// boxes recorded and their clock set by the test.
#pragma once

#include "base/translatedbox.h"
#include "alarm/alarmpageservices.h"
#include "data/alarmrecord.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "logic/runtimeregistry.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace alarmtest {

using halvex::test::TempDir;
using halvex::test::WriteFile;

inline std::string DeviceXml(int id, const char* name, int channels, int alarmInputs, int devType = 1)
{
    return "<Device ID=\"" + std::to_string(id) + "\" bIp=\"0\" MAC=\"\" DevName=\"" + name +
           "\" Adress=\"127.0.0.1\" Port=\"" + std::to_string(30000 + id) +
           "\" UserName=\"admin\" PassWord=\"x\" TotalChannel=\"" + std::to_string(channels) +
           "\" DigitChannel=\"0\" AlarmChannel=\"" + std::to_string(alarmInputs) +
           "\" DevFac=\"1\" DevType=\"" + std::to_string(devType) + "\" OrgID=\"0\"/>";
}

// Runs sqlite3 on the file; empty output and a failure when it is missing
// under CI (a skip elsewhere is the caller's choice).
inline std::string Sqlite(const std::string& db, const std::string& sql)
{
    // The log writes its queued rows on the event loop's next turns; a
    // reader of the file waits for them, as another program would.
    if (CDataManage* store = CDataManage::GetInstance()) {
        EXPECT_TRUE(halvex::test::WaitUntil([store] {
            QCoreApplication::processEvents();
            return store->GetProcessInfoDB().QueuedRows() == 0;
        }));
    }
    const auto r = halvex::test::RunCommand({"sqlite3", db, sql});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

inline bool NeedTool(const char* tool)
{
    if (halvex::test::HasProgram(tool))
        return true;
    if (halvex::test::UnderCi())
        ADD_FAILURE() << tool << " missing";
    return false;
}

class AlarmPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(tmp.file("bin"));
        devicesXml = DeviceXml(1, "Gate", 4, 2) + DeviceXml(2, "Yard", 8, 0) + DeviceXml(10, "Dock", 2, 1);
        now = QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0));
        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
            warnings << text;
        };
        halvex3::BoxAnswers().ask = [this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return answer;
        };
        alarmpages::Services().now = [this] { return now; };
    }
    void TearDown() override
    {
        alarmpages::Services() = {};
        halvex3::BoxAnswers() = {};
        halvex3::SetProgramDir({});
        CDataManage::ReleaseInstance();
    }

    // Loads the user's files as the login leaves them.
    void Login(const QString& user = QStringLiteral("velum"), int rights = 0xFF)
    {
        const std::string name = user.toLower().toStdString();
        folder = tmp.file("User/" + name);
        std::filesystem::create_directories(folder);
        WriteFile(folder + "/data.xml", "<DeviceInfo><GlobalID ID=\"20\"/>" + devicesXml + "</DeviceInfo>");
        WriteFile(folder + "/userinfo.xml", "<Userinfo UserName=\"" + name +
                                                "\" PicturePath=\"\" UserPhone=\"\" UserPassword=\"\" UserID=\"2\" "
                                                "UserType=\"0\" UserPower=\"" + std::to_string(rights) + "\"/>");
        if (!userListXml.empty())
            WriteFile(folder + "/userlist.xml", userListXml);
        if (!alarmLinkXml.empty())
            WriteFile(folder + "/alarmlink.xml", alarmLinkXml);
        halvex3::SetProgramDir(QString::fromStdString(tmp.file("bin")));
        CDataManage* store = CDataManage::GetInstance();
        store->SetUserName(user);
        store->SetUserFolder(QString::fromStdString(folder));
        store->LoadUserData();
    }

    std::string Db() const { return tmp.file("User/ProcessInfo.db"); }

    // A record of the pool filled as the main window fills it; its id.
    static long NewRecord(int cls, int32_t devId, int channel, int64_t time)
    {
        CRuntimeRegistry* reg = CRuntimeRegistry::GetInstance();
        ALARM_RECORD* taken = reg->AllocAlarmRecord();
        ALARM_RECORD r{};
        r.byAlarmType = uint8_t(cls);
        r.byAlarmFlag = cls == 10 ? 0 : 1;
        r.lDevId = devId;
        r.byChannel = uint8_t(channel);
        r.tTime = time;
        const int id = int(taken->nId);
        reg->WriteAlarmRecord(id, r);
        return id;
    }

    TempDir tmp;
    std::string folder;
    std::string devicesXml;
    std::string userListXml;
    std::string alarmLinkXml;
    QDateTime now;
    QStringList warnings;
    QStringList questions;
    bool answer = true;
};

} // namespace alarmtest
