// A logged-in user on a hand-written user folder (devices in data.xml, plan
// files written by the test), the plan pages' message boxes recorded, the
// running plan's name set by the test, and the operation notices the pages
// post read back from the registry's inbox.
#pragma once

#include "base/translatedbox.h"
#include "alarm/alarmpageservices.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicetreemodel.h"
#include "logic/busmsg.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/plantaskcontralwidget.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// Lets gtest print a QString in failure messages as quoted text rather than as raw object bytes.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace plantest {

using halvex::test::ReadFile;
using halvex::test::TempDir;
using halvex::test::WriteFile;

inline std::string DeviceXml(int id, const char* name, int channels, int devType = 1)
{
    return "<Device ID=\"" + std::to_string(id) + "\" bIp=\"0\" MAC=\"\" DevName=\"" + name +
           "\" Adress=\"10.0.0." + std::to_string(id) + "\" Port=\"" + std::to_string(30000 + id) +
           "\" UserName=\"admin\" PassWord=\"x\" TotalChannel=\"" + std::to_string(channels) +
           "\" DigitChannel=\"0\" AlarmChannel=\"0\" DevFac=\"1\" DevType=\"" + std::to_string(devType) +
           "\" OrgID=\"0\"/>";
}

// The entry of a device (level 1) or channel (level 2) in a device-tree
// model, as an index of the model itself.
inline QModelIndex FindEntry(CDeviceTreeModelBase* model, int level, int dev, int channel,
                             const QModelIndex& parent = {})
{
    // Depth-first search in row order: each row is tested before its children, so the first match
    // in display order wins; an invalid index means no entry matched.
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        const TREE_NODE_INFO* n = model->NodeInfo(model->itemFromIndex(i));
        // The channel number is compared only for level 2, so a device match at level 1 ignores
        // the channel argument.
        if (n && n->nLevel == level && n->lDevID == dev && (level != 2 || n->nIndex == channel))
            return i;
        const QModelIndex below = FindEntry(model, level, dev, channel, i);
        if (below.isValid())
            return below;
    }
    return {};
}

// The same entry as the view shows it, through the view's proxies.
inline QModelIndex ViewEntry(QAbstractItemView* view, int level, int dev, int channel)
{
    // Walks from the view's model inward until a model is no longer a proxy, which is taken to be
    // the tree model itself.
    std::vector<QAbstractProxyModel*> proxies;
    QAbstractItemModel* model = view->model();
    while (auto* proxy = qobject_cast<QAbstractProxyModel*>(model)) {
        proxies.push_back(proxy);
        model = proxy->sourceModel();
    }
    QModelIndex index = FindEntry(qobject_cast<CDeviceTreeModelBase*>(model), level, dev, channel);
    // Proxies were collected outermost first, so mapping runs in reverse: with view → A → B →
    // tree, the index goes through B, then A.
    for (auto it = proxies.rbegin(); it != proxies.rend(); ++it)
        index = (*it)->mapFromSource(index);
    return index;
}

// One operation notice as read back from the inbox: cls comes from payload slot 1, time from
// payload slot 7.
struct NOTICE {
    int cls = 0;
    uint32_t time = 0;
    QString text;
};

class PlanPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bin folder must exist before Login points the program directory at it.
        std::filesystem::create_directories(tmp.file("bin"));
        // Two devices share a name: rows must keep their device by id.
        devicesXml = DeviceXml(1, "Gate", 4) + DeviceXml(2, "Yard", 8) + DeviceXml(3, "Twin", 2) +
                     DeviceXml(4, "Twin", 2) + DeviceXml(5, "Solo", 1, 2);
        // A fixed clock, returned through the alarm page services, so notice times and dates in
        // plan files are predictable.
        now = QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0));
        // Each warning box is recorded as "title|text" instead of being shown.
        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            warnings << title + "|" + text;
        };
        // Each question is recorded, and the reply is whatever answer holds at that moment, so a
        // test sets answer before the action that asks.
        halvex3::BoxAnswers().ask = [this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return answer;
        };
        alarmpages::Services().now = [this] { return now; };
        // The plan pages read and write the running plan's name through runningName instead of
        // real state.
        PLAN_TASK_OPS ops;
        ops.runningPlanName = [this] { return runningName; };
        ops.setRunningPlanName = [this](const QString& name) { runningName = name; };
        SetPlanTaskOps(ops);
    }
    void TearDown() override
    {
        // Hooks are cleared and singletons released so the next test starts with fresh instances
        // and no lambdas pointing into this destroyed fixture.
        SetPlanTaskOps({});
        alarmpages::Services() = {};
        halvex3::BoxAnswers() = {};
        CMyDeviceListModel::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        halvex3::SetProgramDir({});
        CDataManage::ReleaseInstance();
    }

    // Loads the user's files as the login leaves them.
    void Login(int rights = 0xFF)
    {
        folder = tmp.file("User/velum");
        std::filesystem::create_directories(folder);
        WriteFile(folder + "/data.xml", "<DeviceInfo><GlobalID ID=\"20\"/>" + devicesXml + "</DeviceInfo>");
        WriteFile(folder + "/userinfo.xml",
                  "<Userinfo UserName=\"velum\" PicturePath=\"\" UserPhone=\"\" UserPassword=\"\" UserID=\"2\" "
                  "UserType=\"0\" UserPower=\"" + std::to_string(rights) + "\"/>");
        // Extra files are written after data.xml and userinfo.xml, so a test entry with one of
        // those names replaces the default.
        for (const auto& [name, text] : files)
            WriteFile(folder + "/" + name, text);
        halvex3::SetProgramDir(QString::fromStdString(tmp.file("bin")));
        CDataManage* store = CDataManage::GetInstance();
        store->SetUserName(QStringLiteral("velum"));
        store->SetUserFolder(QString::fromStdString(folder));
        store->LoadUserData();
    }

    // The notices posted since the last call, oldest first.
    std::vector<NOTICE> Notices()
    {
        std::vector<NOTICE> out;
        CMD_MSG m;
        // Drains the whole inbox; messages that are not alarm-text notifications are taken and
        // discarded, so they are not seen by a later call.
        while (CRuntimeRegistry::GetInstance()->TakeFirstGuiMessage(&m) >= 0) {
            if (m.nCmdCode != NTF_ALARM_TEXT || m.nMsgKind != MSG_NOTIFY)
                continue;
            // Forces a terminator so text filling the buffer cannot run past it.
            m.szText1[sizeof m.szText1 - 1] = 0;
            out.push_back({m.nPayload[1], uint32_t(m.nPayload[7]), QString::fromUtf8(m.szText1)});
        }
        return out;
    }
    QStringList NoticeTexts()
    {
        QStringList out;
        for (const NOTICE& n : Notices())
            out << n.text;
        return out;
    }

    void SetRunning(const QString& name)
    {
        runningName = name;
        // Keeps the registry's running flag in step with the name: an empty name means no plan
        // runs.
        CRuntimeRegistry::GetInstance()->m_systemState.nPlanRunning = name.isEmpty() ? 0 : 1;
    }

    std::string File(const std::string& name) const { return ReadFile(folder + "/" + name); }

    TempDir tmp;
    std::string folder;
    std::string devicesXml;
    std::vector<std::pair<std::string, std::string>> files;
    QDateTime now;
    QStringList warnings;
    QStringList questions;
    bool answer = true;
    QString runningName;
};

} // namespace plantest
