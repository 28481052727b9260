// Shared set-up of the playback tests: a program folder whose SDKInfo.xml
// names the two device plug-ins (keys 0 and 3) and the player library; the
// two simulated devices in this process; the real router with the login and
// playback modules, their clocks and the query sweep injected; playback
// panes for windows 0-3; a collector of what reaches the GUI; and a route
// for the controller's requests whose replies go back to it.
#pragma once

#include "testsupport.h"

#include "data/datamanage.h"
#include "data/playbackdatamanage.h"
#include "devsim/pallnet_device.h"
#include "devsim/quorlib_device.h"
#include "logic/busmsg.h"
#include "logic/logicmdl.h"
#include "logic/logindevicemdl.h"
#include "logic/playbackbus.h"
#include "logic/playbackdlgops.h"
#include "logic/playbackhandle.h"
#include "logic/playbackmdl.h"
#include "logic/runtimeregistry.h"
#include "media/decodechannelmanager.h"
#include "media/newplayer.h"
#include "media/sdkmanager.h"

#include <gtest/gtest.h>

#include "../pallnet_media.h"

#include "../sdk_folder.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pbt {

using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WriteFile;

// The three keys are the fac values written into SDKInfo.xml by App, and kKel and kMur are also
// the DevFac that StartAll gives MakeDevice, which is how each simulated device is tied to its
// plug-in.
constexpr int kKel = 0;  // Quorlib-family plug-in
constexpr int kMur = 3;  // Pallnet-family plug-in
constexpr int kNoQuery = 5;  // a plug-in without the record query

// Qt events are processed before every check of the predicate, so queued deliveries to the GUI
// side arrive while the test waits; the default limit is 15 seconds.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    return halvex::test::WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return pred();
        },
        timeout);
}

using halvex3test::PreparePallnetMedia;

// The coloured square of a simulated Quorlib-family recording (96 x 96 at
// the top left of the 352 x 288 picture, moved right 8 pixels per kind),
// in the colour of its channel, as the pane's picture shows it.
inline QColor ChannelColour(int channel)
{
    // The colour is chosen by channel % 4, so channel 5 expects the same green as channel 1.
    static const QColor colours[] = {QColor(255, 0, 0), QColor(0, 128, 0), QColor(0, 0, 255), QColor(255, 255, 0)};
    return colours[channel % 4];
}
inline bool PaneShowsChannel(QWidget* pane, int channel, int kind)
{
    // When several direct children are visible, the last one found is the one grabbed.
    QWidget* view = nullptr;
    for (QWidget* w : pane->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible())
            view = w;
    // With no visible child, or a grab that yields no image, the pane counts as not showing the
    // channel.
    if (!view)
        return false;
    const QImage img = view->grab().toImage();
    if (img.isNull())
        return false;
    // The sample point is the centre of the 96-pixel square, 48 + 8 per kind, scaled from the 352
    // x 288 picture to the grabbed size; on a 176 x 144 pane, kind 2 gives x = 64 * 176 / 352 = 32
    // and y = 48 * 144 / 288 = 24.
    const QColor c = img.pixelColor((kind * 8 + 48) * img.width() / 352, 48 * img.height() / 288);
    const QColor want = ChannelColour(channel);
    // Each of red, green and blue may differ from the wanted colour by up to 60, so a sampled
    // (220, 30, 40) still matches red.
    constexpr int tol = 60;
    return std::abs(c.red() - want.red()) <= tol && std::abs(c.green() - want.green()) <= tol &&
           std::abs(c.blue() - want.blue()) <= tol;
}

// The program folder, made once per process (the host reads its list once).
struct App : halvex3test::ProcessShared<App> {
    // The program folder lives in this temporary directory, and bin/SDK inside it holds
    // SDKInfo.xml.
    TempDir root;
    App()
    {
        const std::string bin = halvex::test::RuntimeDir();
        const std::string sdk = root.file("bin/SDK");
        std::filesystem::create_directories(sdk);
        // Every path in SDKInfo.xml is relative to the SDK folder, so the runtime libraries are
        // reached through rel and the fake plug-in through fakes.
        const std::string rel = std::filesystem::relative(bin, sdk).string();
        // Builds one NetSDKName entry that points to lib<name>.so in the runtime folder under the
        // given fac key.
        auto net = [&](const std::string& name, int key) {
            const std::string k = std::to_string(key);
            return "    <NetSDKName path=\"" + rel + "/lib" + name + ".so\" fac=\"" + k + "\" Dirpath=\"" + rel +
                   "\" Info=\"" + name + "\" decode=\"0\"/>\n";
        };
        auto play = [&](int key) {
            return "    <PlaySDKName path=\"" + rel + "/libPlaySDK.so\" fac=\"" + std::to_string(key) +
                   "\" Dirpath=\"" + rel + "\"/>\n";
        };
        // The plug-in without a record query is built into PB_FAKE_DIR and is listed under key 5.
        const std::string fakes = std::filesystem::relative(PB_FAKE_DIR, sdk).string();
        const std::string noQuery = "    <NetSDKName path=\"" + fakes + "/libhalvex3_pb_noquery.so\" fac=\"" +
                                    std::to_string(kNoQuery) + "\" Dirpath=\"" + fakes +
                                    "\" Info=\"NoQuery\" decode=\"0\"/>\n";
        // The NetSDK total of 3 matches its three entries; the PlaySDK list has just the two
        // entries for keys 0 and 3, so key 5 has no player.
        WriteFile(sdk + "/SDKInfo.xml", "<NetSDK>\n  <Total Number=\"3\">\n" + net("KELSDK", kKel) +
                                            net("MURSDK", kMur) + noQuery + "  </Total>\n</NetSDK>\n<PlaySDK>\n" +
                                            "  <Total Number=\"2\">\n" + play(kKel) + play(kMur) +
                                            "  </Total>\n</PlaySDK>\n");
        // The host is loaded from bin only after SDKInfo.xml has been written, and the player
        // singleton is created in the same one-time set-up.
        halvex3test::LoadPluginHost(root.file("bin"));
        NewPlayer::GetInstance();
    }
    // The SDK manager is released only when the shared App object is destroyed, not after each
    // test.
    ~App() { CSDKManager::ReleaseInstance(); }
};

using AppEnv = halvex3test::ProcessEnv<App>;

// What the router handed to the GUI, in order.
struct Gui {
    // One collector serves every test in the process; SetUp clears it.
    static Gui& Get()
    {
        static Gui g;
        return g;
    }
    // Each message is copied whole into msgs, and mu is held so that appending never overlaps a
    // reader.
    static int Callback(const CMD_MSG* msg, void*)
    {
        std::lock_guard lock(Get().mu);
        Get().msgs.push_back(*msg);
        return 0;
    }
    // Matches must agree in both command code and message kind, and copies are returned so callers
    // can walk them without holding mu.
    std::vector<CMD_MSG> Find(int code, int kind) const
    {
        std::lock_guard lock(mu);
        std::vector<CMD_MSG> out;
        for (const CMD_MSG& m : msgs)
            if (m.nCmdCode == code && m.nMsgKind == kind)
                out.push_back(m);
        return out;
    }
    std::vector<CMD_MSG> All() const
    {
        std::lock_guard lock(mu);
        return msgs;
    }
    void Clear()
    {
        std::lock_guard lock(mu);
        msgs.clear();
    }
    mutable std::mutex mu;
    std::vector<CMD_MSG> msgs;
};

// The dialog's side of the controller: what it was asked to show.
struct FakeDlg : CPlayBackDlgOps {
    // Records one call of EmitFlushDownLoadStatus: the play id, the status and the text.
    struct Status {
        int32_t playId;
        int status;
        QString text;
    };
    void EmitFlushDownLoadStatus(int32_t playId, int status, const QString& text) override
    {
        std::lock_guard lock(mu);
        statuses.push_back({playId, status, text});
    }
    void EmitResetWndBtnStatus(int window) override
    {
        std::lock_guard lock(mu);
        resets.push_back(window);
    }
    void EmitSetWndMessage(int window, const QString& text) override
    {
        std::lock_guard lock(mu);
        messages.push_back({window, text});
    }
    std::vector<Status> Statuses()
    {
        std::lock_guard lock(mu);
        return statuses;
    }
    std::vector<int> Resets()
    {
        std::lock_guard lock(mu);
        return resets;
    }
    std::mutex mu;
    std::vector<Status> statuses;
    std::vector<int> resets;
    std::vector<std::pair<int, QString>> messages;
};

class PlaybackFixture : public ::testing::Test {
protected:
    // App::Get makes the program folder on the first test only, while decode channels, the data
    // store and the registry are set up again for every test.
    void SetUp() override
    {
        App::Get();
        ASSERT_TRUE(CDecodeChannelManager::GetInstance()->CreateChannels(80));
        Gui::Get().Clear();
        store = CDataManage::GetInstance();
        registry = CRuntimeRegistry::GetInstance();
        for (int w = 0; w < 4; ++w) {
            panes[w] = std::make_unique<QWidget>();
            // Each pane is 176 x 144, half of the 352 x 288 picture, which PaneShowsChannel scales
            // back.
            panes[w]->resize(176, 144);
            registry->SetPlaybackWndPane(panes[w].get(), w);
        }
    }

    void TearDown() override
    {
        // The state store outlives the test: the next one draws the same
        // search ids, whose answers would merge with these.
        for (int32_t id : usedSearchIds) {
            // The result is deleted together with the query for every id that Query stored during
            // this test.
            CPlayBackDataManage::GetInstance()->DelRecordResult(id);
            CPlayBackDataManage::GetInstance()->DelRecordQuery(id);
        }
        CPlayBackHandle::ReleaseInstance();
        // Logged out before the devices go, so no plug-in keeps a dead link.
        if (logic) {
            // Login-state notices already collected are counted first, so the wait below looks
            // only for one new notice per logout sent.
            const size_t before = Gui::Get().Find(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY).size();
            size_t sent = 0;
            for (int32_t dev : {kel, mur}) {
                // mur is still 0 when no Pallnet device was started, and a device id of 0 or less
                // is never logged out.
                if (dev <= 0)
                    continue;
                CMD_MSG m = MakeCmdMsg(NTF_LOGOUT_DEVICE, MSG_NOTIFY);
                m.nPayload[kPayloadDevice] = dev;
                logic->PostFromGui(&m);
                ++sent;
            }
            // A timeout here is ignored, and teardown goes on after at most 5 seconds.
            WaitUntil([&] { return Gui::Get().Find(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY).size() >= before + sent; },
                      std::chrono::seconds(5));
        }
        // The router is destroyed before the simulated devices, then the singletons are released.
        logic.reset();
        quor.reset();
        pallnet.reset();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
        CDecodeChannelManager::ReleaseInstance();
    }

    // Starts the devices (pace: recordings per real second) and the router.
    void StartAll(double pace = 4.0, CPlaybackSession::Options session = {})
    {
        devsim::quor::Config qc;
        qc.pace = pace;
        quor = std::make_unique<devsim::quor::Device>(qc);
        std::string error;
        ASSERT_TRUE(quor->Start(&error)) << error;
        // The Pallnet device needs media made with ffmpeg; without ffmpeg the tests run with the
        // Quor device alone, except under CI, where this fails.
        if (halvex::test::HasProgram("ffmpeg")) {
            std::string media;
            ASSERT_TRUE(PreparePallnetMedia(&media, &error)) << error;
            devsim::pallnet::Config pc;
            pc.mediaDir = media;
            pc.pace = pace;
            pallnet = std::make_unique<devsim::pallnet::Device>(pc);
            ASSERT_TRUE(pallnet->Start(&error)) << error;
            pallnetIndex = devsim::pallnet::ReadIndex(media, &error);
        } else if (halvex::test::UnderCi()) {
            FAIL() << "ffmpeg missing";
        }
        // Both login timers are manual, so reconnects and holds happen only when a test fires
        // them.
        CLoginDeviceMdl::Options lo;
        lo.reconnectTimer = std::make_shared<CManualWorkerTimer>();
        lo.holdTimer = std::make_shared<CManualWorkerTimer>();
        CPlayBackMdl::Options po;
        // The module's clock is real time plus offset, which a test can move at any moment because
        // offset is atomic.
        po.clock = [this] { return std::time(nullptr) + offset.load(); };
        // The sweep timer is the fixture's own manual timer, so a test decides when the query
        // sweep runs.
        po.sweepTimer = sweep;
        po.session = std::move(session);
        // The router asks for modules by id: login and playback come from here, the playback
        // module is also kept in module, and any other id goes to extraModules or yields nullptr.
        logic = std::make_unique<CLogicMdl>([=, this](int id, CLogicMdl* r) -> CProcessBase* {
            if (id == MDL_LOGINDEV)
                return new CLoginDeviceMdl(r, lo);
            if (id == MDL_PLAYBACK)
                return module = new CPlayBackMdl(r, po);
            return extraModules ? extraModules(id, r) : nullptr;
        });
        logic->SetGuiCallback(&Gui::Callback, nullptr);

        handle = CPlayBackHandle::GetInstance();
        handle->SetPlayBackDlg(&dlg);
        // Each request from the controller takes the next number from the same counter as Request
        // and is kept by that number until Pump hands its reply back.
        handle->SetPoster([this](CMD_MSG* m) {
            m->nSeqNo = ++seq;
            {
                std::lock_guard lock(keptLock);
                kept[m->nSeqNo] = *m;
            }
            logic->PostFromGui(m);
            return 0;
        });

        // The Quor device must be in the store and logged in with result 0 before any test goes
        // on.
        DEVICE_INFO q = MakeDevice("Quor", quor->Port(), kKel);
        kel = store->AddDevice(&q);
        ASSERT_GT(kel, 0);
        ASSERT_EQ(Request(REQ_LOGIN_DEVICE, [&](CMD_MSG& m) { m.nPayload[kPayloadDevice] = kel; }), 0);
        if (pallnet) {
            // One address per device in the store: added under another, then
            // moved to the simulated device's.
            DEVICE_INFO p = MakeDevice("Pall", pallnet->Port(), kMur);
            std::snprintf(p.Adress, sizeof p.Adress, "127.0.0.2");
            mur = store->AddDevice(&p);
            ASSERT_GT(mur, 0);
            std::snprintf(p.Adress, sizeof p.Adress, "127.0.0.1");
            ASSERT_EQ(store->ModifyDevice(mur, &p), 0);
            ASSERT_EQ(Request(REQ_LOGIN_DEVICE, [&](CMD_MSG& m) { m.nPayload[kPayloadDevice] = mur; }), 0);
        }
    }

    // The record is zeroed first, then given fixed credentials, four channels, DevType 1 and the
    // simulator's port.
    static DEVICE_INFO MakeDevice(const char* name, uint16_t port, int fac)
    {
        DEVICE_INFO d;
        std::memset(&d, 0, sizeof d);
        std::snprintf(d.DevName, sizeof d.DevName, "%s", name);
        std::snprintf(d.Adress, sizeof d.Adress, "127.0.0.1");
        std::snprintf(d.UserName, sizeof d.UserName, "admin");
        std::snprintf(d.PassWord, sizeof d.PassWord, "12345");
        d.Port = port;
        d.DevFac = fac;
        d.TotalChannel = 4;
        d.DevType = 1;
        return d;
    }

    // Posts a request as the GUI does and waits for its reply's result
    // (-100: none in time).
    int Request(int code, const std::function<void(CMD_MSG&)>& fill,
                std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        CMD_MSG m = MakeCmdMsg(code, MSG_REQUEST);
        fill(m);
        // Request numbers its messages from the same seq counter as the poster, so no direct
        // request shares a number with a kept controller request.
        m.nSeqNo = ++seq;
        logic->PostFromGui(&m);
        return Reply(m.nSeqNo, code, timeout);
    }
    int Reply(int seqNo, int code, std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        // The reply log is scanned on every poll; -100 remains when no reply with this number and
        // code arrives in time.
        int result = -100;
        WaitUntil(
            [&] {
                for (const CMD_MSG& r : Gui::Get().Find(code, MSG_REPLY))
                    if (r.nSeqNo == seqNo)
                        return result = r.nResult, true;
                return false;
            },
            timeout);
        return result;
    }
    // Hands the replies of the controller's requests to it, as the dialog
    // does; returns how many were handed over so far.
    size_t Pump()
    {
        // The whole log is walked on every call; erasing from kept hands each reply over only
        // once, and replies to Request, which were never kept, are passed over.
        for (const CMD_MSG& r : Gui::Get().All()) {
            if (r.nMsgKind != MSG_REPLY)
                continue;
            CMD_MSG req;
            {
                std::lock_guard lock(keptLock);
                auto it = kept.find(r.nSeqNo);
                // A reply is matched only when its number is kept and its command code is the same
                // as the kept request's.
                if (it == kept.end() || it->second.nCmdCode != r.nCmdCode)
                    continue;
                req = it->second;
                kept.erase(it);
            }
            handle->OnReply(req, r);
            ++pumped;
        }
        return pumped;
    }
    // Waits until every request the controller posted got its reply handled.
    bool PumpAll()
    {
        // True once every kept request has had its reply handed over; false if 15 seconds pass
        // first.
        return WaitUntil([&] {
            Pump();
            std::lock_guard lock(keptLock);
            return kept.empty();
        });
    }
    // Returns the replies with this code, not the requests.
    std::vector<CMD_MSG> Posted(int code)
    {
        std::vector<CMD_MSG> out;
        for (const CMD_MSG& m : Gui::Get().All())
            if (m.nCmdCode == code && m.nMsgKind == MSG_REPLY)
                out.push_back(m);
        return out;
    }

    // Notifications 7 of a play id, in order.
    std::vector<CMD_MSG> Progress(int32_t playId)
    {
        std::vector<CMD_MSG> out;
        for (const CMD_MSG& m : Gui::Get().Find(NTF_PLAYBACK_PROGRESS, MSG_NOTIFY))
            if (m.nPayload[pbbus::kNtfPlayId] == playId)
                out.push_back(m);
        return out;
    }
    // A value of -1 accepts the event with any value; the default wait is 20 seconds.
    bool WaitEvent(int32_t playId, int event, int value = -1,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return WaitUntil(
            [&] {
                for (const CMD_MSG& m : Progress(playId))
                    if (m.nPayload[pbbus::kNtfEvent] == event &&
                        (value < 0 || m.nPayload[pbbus::kNtfValue] == value))
                        return true;
                return false;
            },
            timeout);
    }
    int CountEvent(int32_t playId, int event)
    {
        int n = 0;
        // The comparison adds 1 for each matching event and 0 otherwise.
        for (const CMD_MSG& m : Progress(playId))
            n += m.nPayload[pbbus::kNtfEvent] == event;
        return n;
    }

    // The device's record list of a channel through request 402.
    std::vector<RECORD_FILE_INFO> Query(int32_t dev, int channel, int32_t from, int32_t to, int type,
                                        int32_t searchId, int* result = nullptr)
    {
        // The query parameters go into the playback store under searchId, and the request carries
        // only that id; the id is noted so TearDown can delete it.
        RECORD_QUERY_PARAM q = pbbus::MakeRecordQuery(searchId, dev, channel, from, to, type, false);
        CPlayBackDataManage::GetInstance()->SetRecordQuery(searchId, &q);
        usedSearchIds.push_back(searchId);
        const int r = Request(REQ_PB_QUERY, [&](CMD_MSG& m) { m.nPayload[pbbus::kQuerySearchId] = searchId; });
        if (result)
            *result = r;
        QH_Record_Result_Info out;
        // The request's result code is reported through result, and an empty list comes back when
        // the store has no result under this id.
        if (CPlayBackDataManage::GetInstance()->GetRecordResult(searchId, &out) != 0)
            return {};
        return out.items;
    }

    // The normal and the alarm recordings of a channel, in that order,
    // through two queries of one new search.
    std::vector<RECORD_FILE_INFO> Items(int32_t dev, int channel)
    {
        // Both queries use one new search id, type 0 and then type 1, and the list is read from
        // the store after the second query.
        const int32_t id = ++searchIds;
        Query(dev, channel, 0, 0x7FFFFFFF, 0, id);
        return Query(dev, channel, 0, 0x7FFFFFFF, 1, id);
    }

    // A file record of one item for window w, stored under a new play id.
    int32_t StoreFileRecord(int32_t dev, int channel, const std::vector<RECORD_FILE_INFO>& items, int index,
                            int window = 0)
    {
        PLAYBACK_FILE_INFO f;
        f.nPlayId = ++playIds;
        f.lDevID = dev;
        f.nChannel = channel;
        f.nWindow = window;
        // The window token is kPlaybackWndBase + window + 1, so window 2 gets base + 3.
        f.nWndToken = CRuntimeRegistry::kPlaybackWndBase + window + 1;
        f.nCurIndex = index;
        f.items = items;
        CPlayBackDataManage::GetInstance()->SetPlaybackFileInfo(f.nPlayId, f);
        return f.nPlayId;
    }
    int32_t StoreTimeRecord(int32_t dev, int channel, int32_t from, int32_t to, int window = 0)
    {
        PLAYBACK_TIME_INFO t;
        std::memset(&t, 0, sizeof t);
        t.nPlayId = ++playIds;
        t.lDevID = dev;
        t.nChannel = channel;
        t.tStart = from;
        t.tEnd = to;
        t.nWindow = window;
        // A time record is stored with no partner window (-1).
        t.nPartnerWindow = -1;
        t.nWndToken = CRuntimeRegistry::kPlaybackWndBase + window + 1;
        CPlayBackDataManage::GetInstance()->SetPlaybackTimeInfo(t.nPlayId, &t);
        return t.nPlayId;
    }
    int Start(int32_t playId, int mode, int flag = 1, const std::string& path = {})
    {
        return Request(REQ_PB_START, [&](CMD_MSG& m) {
            m.nPayload[pbbus::kPlayId] = playId;
            m.nPayload[pbbus::kMode] = mode;
            m.nPayload[pbbus::kFlag] = flag;
            // The path travels in szText1; it is empty when none is given.
            SetMsgText(m.szText1, path.c_str());
        });
    }
    int Stop(int32_t playId, int mode, int flag = 1)
    {
        return Request(REQ_PB_STOP, [&](CMD_MSG& m) {
            m.nPayload[pbbus::kPlayId] = playId;
            m.nPayload[pbbus::kMode] = mode;
            m.nPayload[pbbus::kFlag] = flag;
        });
    }

    TempDir tmp;
    // Further modules of the router (by identifier), set before StartAll.
    std::function<CProcessBase*(int id, CLogicMdl* router)> extraModules;
    // Atomic, since a test changes it while the clock function that reads it is in use.
    std::atomic<time_t> offset{0};
    // The sweep timer is created with the fixture, so it exists before StartAll hands it to the
    // playback module.
    std::shared_ptr<CManualWorkerTimer> sweep = std::make_shared<CManualWorkerTimer>();
    std::map<int, std::unique_ptr<QWidget>> panes;
    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    CPlayBackMdl* module = nullptr;
    std::unique_ptr<CLogicMdl> logic;
    std::unique_ptr<devsim::quor::Device> quor;
    std::unique_ptr<devsim::pallnet::Device> pallnet;
    std::vector<devsim::pallnet::Recording> pallnetIndex;
    CPlayBackHandle* handle = nullptr;
    FakeDlg dlg;
    std::atomic<int> seq{0};
    std::mutex keptLock;
    // Requests from the controller, by sequence number, that still wait for their reply to be
    // handed over; guarded by keptLock.
    std::map<int, CMD_MSG> kept;
    // The running total returned by Pump over the whole test.
    size_t pumped = 0;
    // Play ids start at 1001 and search ids at 501, since each is incremented before use.
    int32_t playIds = 1000;
    int32_t searchIds = 500;
    std::vector<int32_t> usedSearchIds;
    // Device ids from the store; they stay 0 until StartAll adds the device, and mur stays 0 when
    // no Pallnet device was started.
    int32_t kel = 0;
    int32_t mur = 0;
};

}  // namespace pbt
