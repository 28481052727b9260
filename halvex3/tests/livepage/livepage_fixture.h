// Shared set-up of the live page tests: a temporary program folder with the
// shipped language files (English current), the data store with a few
// devices, the registry, and a recording main window whose PostCommand only
// records (the controllers post through it as they would onto the bus).
#pragma once

#include "../mainwindow/recording_ops.h"

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "logic/configurehandle.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "base/language.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace livetest {

// Converts the TempDir paths, which are std::string, for the Qt calls.
inline QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Runs the GUI thread's events until `pred` holds; bounded in time.
inline bool ProcessUntil(const std::function<bool()>& pred, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        // Each pass waits at most 20 ms, so pred and the time bound are checked often. The bound
        // is tested before each pass, so the total can run over ms by about one pass.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline std::string Text1(const CMD_MSG& m)
{
    // szText1 may fill all kMsgTextSize bytes with no terminator; strnlen stops at the field's
    // size, so the copy never reads past it.
    return std::string(m.szText1, strnlen(m.szText1, kMsgTextSize));
}

inline int32_t Le32(const char* p)
{
    // Reads four bytes as little-endian whatever the host order is. For example, the bytes 01 02
    // 00 00 give 0x0201, which is 513.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

class LivePageTest : public ::testing::Test {
protected:
    // The English and Chinese files and a Config.ini choosing English are in place before Init and
    // LoadLanguage, so every Text() in the tests gives the English text the program shows.
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::create_directories(tmp.file("bin"));
        fs::create_directories(tmp.file("Language"));
        fs::create_directories(tmp.file("User"));
        const std::string shipped = halvex::test::SourceDir() + "/halvex3/resources/Language/";
        for (const char* f : {"English.ini", "Chinese.ini"})
            fs::copy_file(shipped + f, tmp.file(std::string("Language/") + f));
        halvex::test::WriteFile(tmp.file("User/Config.ini"), "[Basic]\nLanguage=English\n");
        halvex3::SetProgramDir(Q(tmp.file("bin")));
        CInitLanguage::GetInstance()->Init(Q(tmp.file("bin")));
        ASSERT_TRUE(CInitLanguage::GetInstance()->LoadLanguage(Q(tmp.file("User/Config.ini"))));

        store = CDataManage::GetInstance();
        store->SetUserName(QStringLiteral("velum"));  // every right but decoders
        registry = CRuntimeRegistry::GetInstance();
        // With forward off, PostCommand only records, so Posted() sees every command and nothing
        // runs. A test sets it true to send posts on.
        ops.forward = false;
        CMainWindowOps::SetInstance(&ops);
    }

    // The singletons are released so the next test starts from new instances, and the program
    // folder goes back to empty.
    void TearDown() override
    {
        CMainWindowOps::SetInstance(nullptr);
        CRealPlayHandle::ReleaseInstance();
        CConfigureHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
        halvex3::SetProgramDir({});
    }

    // Ids run 1, 2, 3 and so on from lastId, and the address ends in the id. Only state 2 gets a
    // non-zero login handle (100 + id). The store is expected to keep the given id.
    int32_t AddDevice(const char* name, int channels = 4, int32_t state = 2)
    {
        DEVICE_INFO d{};
        d.ID = ++lastId;
        std::snprintf(d.DevName, sizeof d.DevName, "%s", name);
        std::snprintf(d.Adress, sizeof d.Adress, "10.1.0.%d", d.ID);
        d.TotalChannel = channels;
        d.DevType = 1;
        d.LoginHandle = state == 2 ? 100 + d.ID : 0;
        const int32_t id = store->AddDevice(&d);
        EXPECT_EQ(id, d.ID);
        store->SetDeviceState(id, state);
        return id;
    }

    void SetStorage(const std::function<void(STORAGE_CONFIG&)>& edit)
    {
        // The whole configuration is read, edited and stored back, so the other settings stay as
        // they were.
        SYSTEM_CONFIG c = store->GetConfig();
        edit(c.Storage);
        store->SetConfig(c);
    }

    // Puts live video of the device channel into registry slot `slot`.
    void ShowLive(int slot, int32_t devId, int channel, int opener = 1)
    {
        // The slot lock is held for the whole edit, so a reader that takes it sees the slot either
        // before Reset or fully set.
        auto lock = registry->LockSlots();
        CPlayWndInfo* w = registry->GetWndInfo(slot);
        w->Reset();
        w->lDevId = devId;
        w->nChannel = channel;
        w->nStreamType = 1;
        w->nPlayState = 1;
        w->nState = 1;
        w->nOpener = opener;
    }

    template <typename F>
    void EditSlot(int slot, F edit)
    {
        // Any edit goes through the same slot lock as ShowLive.
        auto lock = registry->LockSlots();
        edit(*registry->GetWndInfo(slot));
    }

    // Slots `primary` and `secondary` as the two panes of one SVAC camera
    // (device, channel), both live.
    void ShowSvacPair(int primary, int secondary, int32_t devId, int channel)
    {
        // Each pane is shown first under its own lock; the partner links are added afterwards, and
        // only the primary pane gets bPrimary.
        ShowLive(primary, devId, channel);
        ShowLive(secondary, devId, channel);
        EditSlot(primary, [&](CPlayWndInfo& w) {
            w.pPartner = registry->GetWndInfo(secondary);
            w.bPrimary = 1;
        });
        EditSlot(secondary, [&](CPlayWndInfo& w) { w.pPartner = registry->GetWndInfo(primary); });
    }

    // Returns a copy made under the lock, so the test reads a consistent slot after the lock is
    // released.
    CPlayWndInfo Slot(int slot)
    {
        auto lock = registry->LockSlots();
        return *registry->GetWndInfo(slot);
    }

    // A code of -1 returns every posted message, in the order it was posted.
    std::vector<CMD_MSG> Posted(int code = -1) const
    {
        std::vector<CMD_MSG> out;
        for (const OpsCall& c : ops.CallsNamed(QStringLiteral("PostCommand")))
            if (code < 0 || c.msg.nCmdCode == code)
                out.push_back(c.msg);
        return out;
    }
    // Returns the argument list of each recorded call with this name, in call order.
    std::vector<QStringList> Args(const char* name) const
    {
        std::vector<QStringList> out;
        for (const OpsCall& c : ops.CallsNamed(QString::fromLatin1(name)))
            out.push_back(c.args);
        return out;
    }

    // The temporary program folder; bin, Language and User are made in SetUp.
    halvex::test::TempDir tmp;
    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    RecordingOps ops;
    // The id AddDevice gave last; the next device gets lastId + 1.
    int32_t lastId = 0;
};

} // namespace livetest
