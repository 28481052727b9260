// A logged-in user on a hand-written user folder (encoders and decoders in
// data.xml), the TV-wall pages' message boxes recorded and answered, and
// helpers that send real mouse events and real device-tree drag data.
#pragma once

#include "base/language.h"
#include "base/translatedbox.h"
#include "business/tvwallservices.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicetreemodel.h"
#include "logic/configurehandle.h"
#include "logic/runtimeregistry.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QStandardItem>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

// Lets GoogleTest print QString values in failure messages as quoted text instead of raw bytes.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tvtest {

using halvex::test::TempDir;
using halvex::test::WriteFile;

// Builds one Device element for data.xml. A zero port becomes 30000 plus the id, so device 1 gets
// port 30001, while a nonzero port is kept as given, as with device 2's 8000 in SetUp. User name
// and password are the same for every device.
inline std::string DeviceXml(int id, const char* name, int devType, int channels = 4, int digit = 0,
                             const std::string& address = "127.0.0.1", int port = 0, int fac = 1)
{
    return "<Device ID=\"" + std::to_string(id) + "\" bIp=\"0\" MAC=\"\" DevName=\"" + name + "\" Adress=\"" +
           address + "\" Port=\"" + std::to_string(port ? port : 30000 + id) +
           "\" UserName=\"admin\" PassWord=\"pw\" TotalChannel=\"" + std::to_string(channels) +
           "\" DigitChannel=\"" + std::to_string(digit) + "\" AlarmChannel=\"0\" DevFac=\"" + std::to_string(fac) +
           "\" DevType=\"" + std::to_string(devType) + "\" OrgID=\"0\"/>";
}

inline bool NeedTool(const char* tool)
{
    // A present tool lets the test run. When it is absent outside CI the caller just gets false
    // and can skip; under CI the absence is also recorded as a failure, so a missing tool cannot
    // quietly skip a test there.
    if (halvex::test::HasProgram(tool))
        return true;
    if (halvex::test::UnderCi())
        ADD_FAILURE() << tool << " missing";
    return false;
}

// Sends a mouse event with explicit buttons to `w` at `pos` (its coordinates).
inline void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The global position is derived from pos through w, so the event agrees with the widget's
    // place on screen; sendEvent delivers it before this returns.
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
inline void Press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    // On a press, the button that changes is also the only one held.
    Mouse(w, QEvent::MouseButtonPress, p, b, b);
}
inline void Move(QWidget* w, QPoint p, Qt::MouseButtons held = Qt::LeftButton)
{
    // A move has no changing button; held says which buttons are down during it, the left one by
    // default, as in a drag.
    Mouse(w, QEvent::MouseMove, p, Qt::NoButton, held);
}
inline void Release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::MouseButtons still = {})
{
    // still defaults to no buttons, as after releasing the only one that was held.
    Mouse(w, QEvent::MouseButtonRelease, p, b, still);
}

// The drag data a view of the model makes for the rows of these devices
// (their channel `channel` when >= 0, else the device rows themselves).
inline std::unique_ptr<QMimeData> DragRows(QAbstractItemView* view, const std::vector<int32_t>& devIds,
                                           int channel = -1)
{
    // A view whose model is not a CDeviceTreeModelBase gives nullptr.
    auto* model = qobject_cast<CDeviceTreeModelBase*>(view->model());
    if (!model)
        return nullptr;
    QModelIndexList rows;
    // Depth-first walk over every row from the root: children are visited before the row's own
    // node is checked, and rows without node info are skipped. When channel is negative, level 1
    // rows match by device id; otherwise level 2 rows match by device id and nIndex.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex index = model->index(r, 0, parent);
            const TREE_NODE_INFO* node = model->NodeInfo(model->itemFromIndex(index));
            walk(index);
            if (!node)
                continue;
            for (int32_t id : devIds)
                if (node->lDevID == id && ((channel < 0 && node->nLevel == 1) ||
                                           (channel >= 0 && node->nLevel == 2 && node->nIndex == channel)))
                    rows.append(index);
        }
    };
    walk(QModelIndex());
    // In the order asked for.
    QModelIndexList ordered;
    // rows is in tree order; this regroups it in the order of devIds, so DragRows(view, {6, 5})
    // gives device 6's rows before device 5's. An id listed twice adds its rows twice.
    for (int32_t id : devIds)
        for (const QModelIndex& i : rows)
            if (model->NodeInfo(model->itemFromIndex(i))->lDevID == id)
                ordered.append(i);
    // No matching row gives nullptr rather than empty drag data.
    if (ordered.isEmpty())
        return nullptr;
    // The caller owns the drag data the model made.
    return std::unique_ptr<QMimeData>(model->mimeData(ordered));
}

// Each test gets a fresh temporary folder and four devices in devicesXml; nothing is loaded until
// Login, and message boxes are captured instead of shown.
class TvWallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Login later points the program directory at this bin folder, so it must exist.
        std::filesystem::create_directories(tmp.file("bin"));
        // 1, 2 encoders; 5, 6 decoders (outputs 4, DigitChannel 2).
        devicesXml = DeviceXml(1, "Gate", 1, 4) + DeviceXml(2, "Yard", 1, 8, 0, "192.168.7.20", 8000) +
                     DeviceXml(5, "Wall A", 3, 4, 2) + DeviceXml(6, "Wall B", 3, 4, 2);
        // No box is shown: critical ones are recorded in criticals, every other icon in warnings.
        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon icon, const QString&, const QString& text) {
            (icon == QMessageBox::Critical ? criticals : warnings) << text;
        };
        // A question is recorded and answered with answer, which a test may set before it triggers
        // the box.
        halvex3::BoxAnswers().ask = [this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return answer;
        };
    }
    void TearDown() override
    {
        // Cleared first, because both answer functions capture this and the fixture is about to be
        // destroyed.
        halvex3::BoxAnswers() = {};
        CConfigureHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        halvex3::SetProgramDir({});
        CDataManage::ReleaseInstance();
    }

    // Writes the user folder's files before anything loads them; TVWall.xml is written only when a
    // test set wallXml beforehand, otherwise the user has no wall file.
    void Login()
    {
        folder = tmp.file("User/velum");
        std::filesystem::create_directories(folder);
        WriteFile(folder + "/data.xml", "<DeviceInfo><GlobalID ID=\"20\"/>" + devicesXml + "</DeviceInfo>");
        WriteFile(folder + "/userinfo.xml",
                  "<Userinfo UserName=\"velum\" PicturePath=\"\" UserPhone=\"\" UserPassword=\"\" UserID=\"2\" "
                  "UserType=\"0\" UserPower=\"255\"/>");
        if (!wallXml.empty())
            WriteFile(folder + "/TVWall.xml", wallXml);
        // The program directory and the store's name and folder are set before LoadUserData, which
        // reads the files written above.
        halvex3::SetProgramDir(QString::fromStdString(tmp.file("bin")));
        CDataManage* store = CDataManage::GetInstance();
        store->SetUserName(QStringLiteral("velum"));
        store->SetUserFolder(QString::fromStdString(folder));
        store->LoadUserData();
    }

    // A decoder that is logged in with a known division.
    static void Online(int32_t id, int division)
    {
        // Marks the device with state 2 and LoginHandle 77 and stores the given screen division
        // for it.
        CDataManage* store = CDataManage::GetInstance();
        store->SetDeviceState(id, 2);
        store->UpdateDevice(id, [](DEVICE_INFO& d) { d.LoginHandle = 77; });
        store->SetDecoderScreenDiv(id, division);
    }

    static void Settle()
    {
        // Three rounds, since deleting objects or handling events can post further deferred
        // deletions and events.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // The path of the wall file, valid once Login has set folder.
    std::string WallFile() const { return folder + "/TVWall.xml"; }

    TempDir tmp;
    std::string folder;
    std::string devicesXml;
    // Set before Login to give the user a TVWall.xml.
    std::string wallXml;
    QStringList warnings;
    QStringList criticals;
    QStringList questions;
    // What every question box returns; true unless a test changes it.
    bool answer = true;
};

} // namespace tvtest
