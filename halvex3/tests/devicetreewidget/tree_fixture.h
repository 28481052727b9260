// Shared set-up of the device tree tests: a data store on a temporary program
// folder, the real registry and live controller, a recording main window
// whose posts stay off the bus, the real tree widget shown offscreen, and a
// driver that answers the tree's menus and message boxes the way an operator
// would (keys and clicks), recording what they showed.
#pragma once

#include "mainwindow/recording_ops.h"

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/textfield.h"
#include "base/treenodeinfo.h"
#include "logic/configurehandle.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/devicetreewidget.h"
#include "base/widgets/myfiltertreeview.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tree {

using halvex::test::TempDir;

// Runs the GUI thread's events until `pred` holds; bounded.
inline bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Plays the operator at the tree's modal menus and boxes. A timer looks for
// them while the tree's own nested event loop runs; every menu and box it
// meets is recorded and answered from the queue (an unexpected box gets
// Escape, an unexpected menu is closed).
class ModalDriver : public QObject {
public:
    enum Answer { Ok, Cancel, Escape };
    struct Box {
        QString title;
        QString text;
        bool onGuiThread = false;
    };
    using Entries = std::vector<std::pair<QString, int>>;

    ModalDriver()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
        m_timer.start();
    }

    void Answers(const std::vector<Answer>& answers) { m_answers.assign(answers.begin(), answers.end()); }
    // The menu entry (action number) to choose at the next menu; 0 closes it.
    void Choose(int number) { m_choose = number; }

    std::vector<Box> boxes;
    std::vector<Entries> menus;
    int unexpected = 0;

    void Clear()
    {
        boxes.clear();
        menus.clear();
        m_answers.clear();
        m_choose = 0;
        unexpected = 0;
    }
    std::vector<QString> Texts() const
    {
        std::vector<QString> out;
        for (const Box& b : boxes)
            out.push_back(b.text);
        return out;
    }

private:
    void Tick()
    {
        if (m_busy)
            return;
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            if (!menu->isVisible())
                return;
            Entries entries;
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                entries.emplace_back(a->text(), a->data().toInt());
                if (m_choose != 0 && a->data().toInt() == m_choose && !chosen)
                    chosen = a;
            }
            menus.push_back(entries);
            m_choose = 0;
            Later([menu = QPointer<QMenu>(menu), chosen] {
                if (!menu)
                    return;
                if (chosen) {
                    menu->setActiveAction(chosen);
                    QTest::keyClick(menu, Qt::Key_Return);
                } else {
                    QTest::keyClick(menu, Qt::Key_Escape);
                }
            });
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes.push_back({box->windowTitle(), box->text(), box->thread() == QCoreApplication::instance()->thread()});
        Answer a = Escape;
        if (m_answers.empty())
            ++unexpected;
        else {
            a = m_answers.front();
            m_answers.pop_front();
        }
        Later([box = QPointer<QMessageBox>(box), a] {
            if (!box)
                return;
            if (a != Escape) {
                const QString want = a == Ok ? QStringLiteral("OK") : QStringLiteral("Cancel");
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == want) {
                        b->click();
                        return;
                    }
            }
            QTest::keyClick(box, Qt::Key_Escape);
        });
    }

    // Answers from a posted call, not from the timer's own handler: what the
    // answer starts may open the next menu or box, and the timer must be free
    // to fire again inside it.
    void Later(std::function<void()> act)
    {
        m_busy = true;
        QMetaObject::invokeMethod(
            this,
            [this, act = std::move(act)] {
                m_busy = false;
                act();
            },
            Qt::QueuedConnection);
    }

    QTimer m_timer;
    std::deque<Answer> m_answers;
    int m_choose = 0;
    bool m_busy = false;
};

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir.file("bin"));
        halvex3::SetProgramDir(QString::fromStdString(dir.file("bin")));
        store = CDataManage::GetInstance();
        registry = CRuntimeRegistry::GetInstance();
        registry->m_livePanesShown = 4;
        registry->m_activeLiveWnd = 0;
        ops.forward = false;
        CMainWindowOps::SetInstance(&ops);
    }
    void TearDown() override
    {
        widget.reset();
        CMainWindowOps::SetInstance(nullptr);
        CRealPlayHandle::ReleaseInstance();
        CConfigureHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
        halvex3::SetProgramDir({});
    }

    // A device in the store; `fac` its plug-in key, `svac` its SVAC flag.
    int32_t Add(const char* name, int type, int channels, int fac = 0, bool svac = false)
    {
        DEVICE_INFO d{};
        halvex3::SetField(d.DevName, name);
        halvex3::SetField(d.Adress, std::string("10.0.0.") + std::to_string(++serial));
        d.DevType = type;
        d.TotalChannel = channels;
        d.DevFac = fac;
        d.byCapability[0] = svac ? 1 : 0;
        const int32_t id = store->AddDevice(&d);
        EXPECT_GT(id, 0);
        return id;
    }
    void Edit(int32_t id, const std::function<void(DEVICE_INFO&)>& edit) { store->UpdateDevice(id, edit); }

    void Build()
    {
        widget = std::make_unique<CDeviceTreeWidget>(nullptr);
        widget->resize(241, 600);
        widget->SetActivePaneSetter([this](int pane) {
            activeSet.push_back(pane);
            registry->m_activeLiveWnd = pane;
        });
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get(), 5000));
    }

    // The login state as the login module leaves it, reported to the tree as
    // the side panel hands it notification 1.
    void SetLogin(int32_t id, int state)
    {
        store->SetDeviceState(id, state);
        Edit(id, [state](DEVICE_INFO& d) { d.LoginHandle = state == 2 ? 7 : 0; });
        CMD_MSG m = MakeCmdMsg(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY);
        m.nPayload[6] = id;
        widget->OnDeviceStatusNotify(&m);
        QCoreApplication::processEvents();
    }

    QTreeWidgetItem* Node(int32_t id) const { return widget->DeviceNode(id); }
    QTreeWidgetItem* Channel(int32_t id, int ch) const
    {
        QTreeWidgetItem* node = Node(id);
        return node && ch < node->childCount() ? node->child(ch) : nullptr;
    }
    std::vector<QString> ChildTexts(const QTreeWidgetItem* item) const
    {
        std::vector<QString> out;
        for (int i = 0; item && i < item->childCount(); ++i)
            out.push_back(item->child(i)->text(0));
        return out;
    }

    // Makes the item the view's current node with a left click.
    void Select(QTreeWidgetItem* item)
    {
        CMyFilterTreeView* view = widget->TreeView();
        const QModelIndex index = widget->ViewIndex(item);
        ASSERT_TRUE(index.isValid());
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        ASSERT_EQ(view->currentIndex(), index);
    }
    void DoubleClick(QTreeWidgetItem* item)
    {
        CMyFilterTreeView* view = widget->TreeView();
        const QModelIndex index = widget->ViewIndex(item);
        ASSERT_TRUE(index.isValid());
        view->scrollTo(index);
        // Through the window, as the platform delivers it: press, release,
        // then the second press that becomes the double click.
        QWidget* vp = view->viewport();
        QTest::mouseDClick(vp->window()->windowHandle(), Qt::LeftButton, {},
                           vp->mapTo(vp->window(), view->visualRect(index).center()));
    }
    // Right click on the item after selecting it; the driver meets the menu.
    void RightClick(QTreeWidgetItem* item)
    {
        Select(item);
        CMyFilterTreeView* view = widget->TreeView();
        const QRect r = view->visualRect(widget->ViewIndex(item));
        QTest::mousePress(view->viewport(), Qt::RightButton, {}, r.center());
        QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, r.center());
    }

    // Live video of the channel in a pane, as the controller leaves it.
    void Playing(int pane, int32_t dev, int ch, int stream = 1, int opener = 1)
    {
        {
            auto lock = registry->LockSlots();
            CPlayWndInfo* w = registry->GetWndInfo(pane);
            w->nState = 1;
            w->nPlayState = 1;
            w->lDevId = dev;
            w->nChannel = ch;
            w->nStreamType = stream;
            w->nOpener = opener;
        }
        store->SetChannelStatus(Key(dev, ch), CHANNEL_STATUS{1, stream, 1 << (opener - 1)});
    }
    void PaneRecording(int pane)
    {
        auto lock = registry->LockSlots();
        registry->GetWndInfo(pane)->bRecording = 1;
    }
    static std::string Key(int32_t dev, int ch) { return std::to_string(dev) + ":" + std::to_string(ch); }

    // What was posted, in order, in a short form: "160 dev ch stream window"
    // for an open, "153 dev ch", "152 window", "154 dev", "353 dev",
    // "352 dev type", "202 dev", "264 dev", "266 dev", "273 dev ch".
    std::vector<std::string> Posts() const
    {
        std::vector<std::string> out;
        for (const OpsCall& c : ops.CallsNamed("PostCommand")) {
            const CMD_MSG& m = c.msg;
            const auto* p = m.nPayload;
            auto s = [](auto... v) {
                std::string r;
                ((r += (r.empty() ? "" : " ") + std::to_string(v)), ...);
                return r;
            };
            switch (m.nCmdCode) {
            case NTF_RP_OPEN:
                out.push_back(s(m.nCmdCode, p[6], p[0], p[1], p[8]) + (p[2] == 1 ? "" : " opener" + s(p[2])));
                break;
            case REQ_RP_CLOSE_CHANNEL:
            case REQ_CFG_GET_SVAC_INFO:
                out.push_back(s(m.nCmdCode, p[6], p[0]));
                break;
            case REQ_RP_CLOSE_WINDOW:
                out.push_back(s(m.nCmdCode, p[4] - 1));
                break;
            case REQ_TALK_START:
                out.push_back(s(m.nCmdCode, p[6], p[0]));
                break;
            case NTF_CFG_SYNC_TIME:
                out.push_back(s(m.nCmdCode, p[6]) + (m.nMsgKind == MSG_NOTIFY ? "" : " kind" + s(m.nMsgKind)));
                break;
            default:
                out.push_back(s(m.nCmdCode, p[6]));
            }
        }
        return out;
    }

    // Back to nothing playing, recording, polling or talking.
    void Quiet()
    {
        {
            auto lock = registry->LockSlots();
            for (int i = 0; i < CRuntimeRegistry::kWndSlotCount; ++i)
                registry->GetWndInfo(i)->Reset();
        }
        for (const DEVICE_INFO& d : store->GetDevices())
            for (int ch = 0; ch < d.TotalChannel; ++ch) {
                store->SetChannelStatus(Key(d.ID, ch), CHANNEL_STATUS{0, 0, 0});
                store->SetHandleRecordState(Key(d.ID, ch), false);
            }
        registry->m_systemState.nPlanRunning = 0;
        registry->m_talkDevId = 0;
        registry->m_activeLiveWnd = 0;
        registry->m_livePanesShown = 4;
        ops.Clear();
        driver.Clear();
        activeSet.clear();
    }

    TempDir dir;
    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    RecordingOps ops;
    ModalDriver driver;
    std::unique_ptr<CDeviceTreeWidget> widget;
    std::vector<int> activeSet;
    int serial = 0;
};

} // namespace tree
