// A temporary installation for the user pages: its own program folder,
// "../User" written by hand (the administrator's folder with its device list
// and user list), its own HOME, XDG_CONFIG_HOME and TMPDIR, and the data
// store loaded as the login leaves it. Message boxes are answered and
// recorded.
#pragma once

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "logic/busmsg.h"
#include "logic/runtimeregistry.h"
#include "manage/userdevicemodel.h"
#include "base/language.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace up {

using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WriteFile;

inline std::string DeviceXml(int id, const std::string& name, const std::string& address, int devType = 1,
                             int fac = 1)
{
    return "<Device ID=\"" + std::to_string(id) + "\" bIp=\"0\" MAC=\"\" DevName=\"" + name + "\" Adress=\"" +
           address + "\" Port=\"" + std::to_string(30000 + id) +
           "\" UserName=\"admin\" PassWord=\"pw\" TotalChannel=\"4\" DigitChannel=\"0\" AlarmChannel=\"0\" DevFac=\"" +
           std::to_string(fac) + "\" DevType=\"" + std::to_string(devType) + "\" OrgID=\"0\"/>";
}

inline std::string DeviceListXml(const std::string& devices, int nextId = 20)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DeviceInfo><OrgInfo/><GlobalID ID=\"" +
           std::to_string(nextId) + "\"/>" + devices + "</DeviceInfo>";
}

// userinfo.xml as the data layer reads it (stored password of "" by default).
inline std::string UserInfoXml(const std::string& name, int id, int type, int power,
                               const std::string& password = "8B7E8BE049A9FCA8")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Userinfo UserName=\"" + name +
           "\" PicturePath=\"\" UserPhone=\"\" UserPassword=\"" + password + "\" UserID=\"" + std::to_string(id) +
           "\" UserType=\"" + std::to_string(type) + "\" UserPower=\"" + std::to_string(power) + "\"/>";
}

// Answers every message box shown: records its text and presses the button
// whose text is `answer` (the first button when none matches).
class BoxAnswerer {
public:
    BoxAnswerer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || box->property("answered").toBool())
                    continue;
                box->setProperty("answered", true);
                texts.push_back(box->text());
                titles.push_back(box->windowTitle());
                QAbstractButton* chosen = box->buttons().value(0);
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == answer)
                        chosen = b;
                if (chosen)
                    chosen->click();
            }
        });
        m_timer.start(2);
    }
    void Clear()
    {
        texts.clear();
        titles.clear();
    }
    std::vector<QString> texts;
    std::vector<QString> titles;
    QString answer = Text("OK");

private:
    QTimer m_timer;
};

// Every operation notice waiting in the GUI inbox, in order (taken out).
inline std::vector<std::string> TakeNotices()
{
    std::vector<std::string> out;
    CMD_MSG m;
    while (CRuntimeRegistry::GetInstance()->TakeFirstGuiMessage(&m) == 0)
        if (m.nCmdCode == NTF_ALARM_TEXT && m.nPayload[1] == ALARM_CLASS_OPERATION)
            out.emplace_back(m.szText1);
    return out;
}

class Installation : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
            const char* v = std::getenv(var);
            saved.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
        }
        std::filesystem::create_directories(tmp.file("home/.config"));
        std::filesystem::create_directories(tmp.file("tmp"));
        setenv("HOME", tmp.file("home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", tmp.file("home/.config").c_str(), 1);
        setenv("TMPDIR", tmp.file("tmp").c_str(), 1);
        std::filesystem::create_directories(tmp.file("bin"));
        std::filesystem::create_directories(tmp.file("User/velum"));
        halvex3::SetProgramDir(QString::fromStdString(tmp.file("bin")));
        WriteFile(tmp.file("User/Config.ini"), "[Basic]\nLanguage=English\n");
        WriteFile(Velum("userinfo.xml"), UserInfoXml("velum", 1, 1, 255));
        WriteFile(Velum("Config.ini"), "[Basic]\nRecoverPreview=false\n");
        devices = DeviceXml(1, "Gate", "10.0.0.9") + DeviceXml(2, "Yard", "10.0.0.10") +
                  DeviceXml(3, "Wall", "10.0.0.20", 3);
        userList = "<Userinfo><GlobalID ID=\"2\"/><User UserID=\"1\" UserName=\"velum\"/></Userinfo>";
        CRuntimeRegistry::GetInstance();
        TakeNotices();
    }
    void TearDown() override
    {
        CUserDeviceModel::ReleaseInstance();
        CDataManage::ReleaseInstance();
        TakeNotices();
        halvex3::SetProgramDir({});
        for (const auto& [var, value] : saved) {
            if (value)
                setenv(var.c_str(), value->c_str(), 1);
            else
                unsetenv(var.c_str());
        }
    }

    std::string User(const std::string& rel) const { return tmp.file("User/" + rel); }
    std::string Velum(const std::string& rel) const { return User("velum/" + rel); }

    // Writes the administrator's files and loads the store as a login of
    // `login` (folder velum) leaves it; then builds the rights model.
    void LoginAs(const QString& login = QStringLiteral("velum"))
    {
        WriteFile(Velum("data.xml"), DeviceListXml(devices));
        WriteFile(Velum("userlist.xml"), userList);
        CDataManage* store = CDataManage::GetInstance();
        store->ClearUserData();
        store->SetUserName(login);
        store->SetUserFolder(QString::fromStdString(tmp.file("User/velum")));
        store->LoadUserData();
        CUserDeviceModel::GetInstance();
    }

    TempDir tmp;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    std::string devices;
    std::string userList;
};

// xmllint's answer to an XPath expression, without the line end.
inline std::string XPath(const std::string& file, const std::string& expr)
{
    std::string out = RunCommand({"xmllint", "--xpath", expr, file}).output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Runs a python3 snippet; its output, or a failure when python3 is missing
// under CI.
inline std::string Python(const std::string& code)
{
    const auto r = RunCommand({"python3", "-W", "ignore", "-c", code});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

} // namespace up
