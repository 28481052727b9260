// The live view's layout kept across runs: preview.xml in the user folder,
// written when the program is about to quit and read once after start-up.
#include "mainwindow/mainwidget.h"

#include "data/atomicfile.h"
#include "data/datamanage.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/displaywidget.h"
#include "mainwindow/rtmonitoroption.h"
#include "base/cipher.h"

#include <tinyxml2.h>

#include <cstring>
#include <set>
#include <string>

namespace {

constexpr int kMaxScreenNumber = CRuntimeRegistry::kLiveWndCount;
constexpr int kMaxTextChars = 255;

QString PreviewPath()
{
    return CDataManage::GetInstance()->GetUserFolder() + QStringLiteral("/preview.xml");
}

struct SavedWnd {
    int wnd = 0;
    int streamType = 0;
    uint32_t devId = 0;
    int channel = 0;
    int playStatus = 0;
};

// The decode password is kept in the stored form of the password cipher,
// whole: the attribute has no fixed field, so the long form (up to the 255
// bytes the SVAC record holds) is used; passwords of up to 95 bytes come out
// as they always did. A value that does not decode, is longer than that form
// or decodes to more than the record holds reads as empty.
std::string StoredPassword(const char* plain)
{
    if (!plain || !*plain)
        return {};
    return EncryptPassword(std::string_view(plain), halvex3::kMaxLongPasswordBytes).value_or(std::string());
}

QByteArray PlainPassword(const char* stored)
{
    if (!stored || !*stored || std::strlen(stored) > halvex3::kMaxLongStoredDigits)
        return {};
    const std::optional<std::string> plain = DecryptPassword(std::string_view(stored));
    if (!plain || plain->size() > halvex3::kMaxLongPasswordBytes)
        return {};
    return QByteArray::fromStdString(*plain);
}

} // namespace

void CMainWidget::SavePreview()
{
    CDataManage* store = CDataManage::GetInstance();
    if (!store->GetConfig().RecoverPreview)
        return;
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    const int screens = registry->m_livePanesShown.load();
    const QString planName = m_services.runningPlanName ? m_services.runningPlanName() : QString();
    const bool plan = registry->m_systemState.nPlanRunning.load() == 1 && !planName.isEmpty();

    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    tinyxml2::XMLElement* preview = doc.NewElement("preview");
    doc.InsertEndChild(preview);
    tinyxml2::XMLElement* monitor = doc.NewElement("monitor");
    preview->InsertEndChild(monitor);
    monitor->SetAttribute("ScreenNumber", screens);
    monitor->SetAttribute("bProj", plan ? 1 : 0);
    monitor->SetAttribute("ProjName", plan ? planName.toUtf8().constData() : "");

    std::vector<SavedWnd> saved;
    {
        auto lock = registry->LockSlots();
        for (int i = 0; i < std::min(screens, kMaxScreenNumber); ++i) {
            const CPlayWndInfo* w = registry->GetWndInfo(i);
            if (!w || w->nOpener != 1 || w->nState != 1)
                continue;
            if (w->pPartner && !w->bPrimary)
                continue;  // of an SVAC pair only the main window
            saved.push_back({i, w->nStreamType, uint32_t(w->lDevId), w->nChannel, w->nPlayState});
        }
    }
    for (const SavedWnd& s : saved) {
        SVAC_CHANNEL_INFO svac{};
        const bool used = store->GetChannelSvacInfo(int32_t(s.devId), s.channel, &svac) == 0 && svac.bySvacSupported;
        svac.szDecodePassword[sizeof svac.szDecodePassword - 1] = '\0';
        tinyxml2::XMLElement* e = doc.NewElement("Wnd");
        e->SetAttribute("WndNo", s.wnd);
        e->SetAttribute("RealPlayType", s.streamType);
        e->SetAttribute("DevID", unsigned(s.devId));
        e->SetAttribute("ChannelNo", s.channel);
        e->SetAttribute("PlayStatus", s.playStatus);
        e->SetAttribute("ShowType", used ? svac.nShowType : 0);
        e->SetAttribute("supportSVAC", used ? 1 : 0);
        e->SetAttribute("ROI", used && svac.byShowRoiFrame ? 1 : 0);
        e->SetAttribute("DECPW", used ? StoredPassword(svac.szDecodePassword).c_str() : "");
        monitor->InsertEndChild(e);
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    halvex3::WriteFileAtomically(PreviewPath().toStdString(), std::string_view(printer.CStr(), printer.CStrSize() - 1), 0600);
}

void CMainWidget::RestorePreview()
{
    CDataManage* store = CDataManage::GetInstance();
    if (!store->GetConfig().RecoverPreview)
        return;
    // Restoring needs the live page and its side panel.
    if (!m_pDisplayWidget || !m_pRTMonitorOption)
        return;
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(PreviewPath().toLocal8Bit().constData()) != tinyxml2::XML_SUCCESS)
        return;
    const tinyxml2::XMLElement* preview = doc.FirstChildElement("preview");
    const tinyxml2::XMLElement* monitor = preview ? preview->FirstChildElement("monitor") : nullptr;
    int screens = 0;
    if (!monitor || monitor->QueryIntAttribute("ScreenNumber", &screens) != tinyxml2::XML_SUCCESS)
        return;
    // A division the grid does not have would let window numbers reach the
    // alarm and playback slots: the whole file is refused.
    if (screens < 0 || screens > kMaxScreenNumber)
        return;

    QString planName;
    int proj = 0;
    if (monitor->QueryIntAttribute("bProj", &proj) == tinyxml2::XML_SUCCESS && proj != 0) {
        if (const char* name = monitor->Attribute("ProjName"))
            planName = QString::fromUtf8(name).left(kMaxTextChars);
    }

    if (screens > 0)
        m_pRTMonitorOption->ChangeWndNum(screens);

    std::set<int> taken;
    int read = 0;
    for (const tinyxml2::XMLElement* e = monitor->FirstChildElement(); e && read < screens;
         e = e->NextSiblingElement(), ++read) {
        int playStatus = 0, wnd = 0, channel = 0, streamType = 0;
        int64_t devId = 0;
        if (e->QueryIntAttribute("PlayStatus", &playStatus) != tinyxml2::XML_SUCCESS ||
            e->QueryIntAttribute("WndNo", &wnd) != tinyxml2::XML_SUCCESS ||
            e->QueryInt64Attribute("DevID", &devId) != tinyxml2::XML_SUCCESS ||
            e->QueryIntAttribute("ChannelNo", &channel) != tinyxml2::XML_SUCCESS ||
            e->QueryIntAttribute("RealPlayType", &streamType) != tinyxml2::XML_SUCCESS)
            continue;
        if (playStatus != 1)
            continue;
        // Only the panes of the saved division, each once.
        if (wnd < 0 || wnd >= screens || taken.count(wnd))
            continue;
        if (devId <= 0 || devId > INT32_MAX || channel < 0)
            continue;
        if (!store->GetDeviceInfo(int32_t(devId)))
            continue;
        taken.insert(wnd);
        int showType = 0, roi = 0;
        e->QueryIntAttribute("ShowType", &showType);
        e->QueryIntAttribute("ROI", &roi);
        SVAC_CHANNEL_INFO svac{};
        const QByteArray password = PlainPassword(e->Attribute("DECPW"));
        std::strncpy(svac.szDecodePassword, password.constData(), sizeof svac.szDecodePassword - 1);
        svac.byShowRoiFrame = roi != 0 ? 1 : 0;
        svac.nShowType = showType;
        svac.bySvacSupported = 0;
        store->SetChannelSvacInfo(int32_t(devId), channel, svac);
        CRealPlayHandle::GetInstance()->OpenVideo(int32_t(devId), channel, streamType, wnd, 1, true);
    }

    if (!planName.isEmpty() && m_services.restartPlan && m_services.restartPlan(planName))
        CRuntimeRegistry::GetInstance()->m_systemState.nPlanRunning = 1;
}
