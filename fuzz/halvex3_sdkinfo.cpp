// The program's reader of "SDK/SDKInfo.xml", the list of device plug-ins and
// player libraries. Whatever the file holds, every accepted entry must have
// a key in range and terminated text fields, and the decode table must name
// only player ids in range.
#include "fuzz_support.h"
#include "base/translatedbox.h"
#include "media/sdkmanager.h"

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietQt();
    QDir().mkpath(QString::fromStdString(fuzzsupport::Folder() + "/SDK"));
    CSDKManager::SetApplicationFolder(QString::fromStdString(fuzzsupport::Folder()));
    halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::WriteFile(fuzzsupport::Folder() + "/SDK/SDKInfo.xml", data, size);
    CSDKManager* m = CSDKManager::GetInstance();
    for (const auto& [key, info] : m->GetNetSdkTable()) {
        if (key < 0 || key >= CSDKManager::kKeyCount || info.fac != key)
            std::abort();
        fuzzsupport::CheckTerminated(info.path);
        fuzzsupport::CheckTerminated(info.Dirpath);
        fuzzsupport::CheckTerminated(info.Info);
    }
    for (const auto& [key, info] : m->GetPlaySdkTable()) {
        if (key < 0 || key >= CSDKManager::kKeyCount || info.fac != key)
            std::abort();
        fuzzsupport::CheckTerminated(info.path);
        fuzzsupport::CheckTerminated(info.Dirpath);
    }
    for (int fac = -1; fac <= CSDKManager::kKeyCount; ++fac) {
        const int decode = m->GetDecodeSDK(fac);
        if (decode < -1 || decode >= CSDKManager::kKeyCount)
            std::abort();
    }
    CSDKManager::ReleaseInstance();
    return 0;
}
