// An installed program folder for the plug-in host: "<root>/bin" with
// "SDK/SDKInfo.xml" and libraries copied into sub-folders of SDK, the host
// pointed at it, its warnings collected instead of shown. The fake plug-ins
// log every call to one file that the tests read back.
#pragma once

#include "base/translatedbox.h"
#include "media/sdkmanager.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace plugtest {

using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WriteFile;

inline const std::string kFakePlugin = HALVEX_FAKE_ORVO;
inline const std::string kFakeMinimal = HALVEX_FAKE_ORVO_MIN;

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = root.file("bin");
        sdk = app + "/SDK";
        log = root.file("calls.log");
        std::filesystem::create_directories(sdk);
        ::setenv("HALVEX_FAKE_ORVO_LOG", log.c_str(), 1);
        CSDKManager::SetApplicationFolder(QString::fromStdString(app));
        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            warnings.push_back((title + " | " + text).toStdString());
        };
    }

    void TearDown() override
    {
        CSDKManager::ReleaseInstance();
        halvex3::BoxAnswers() = {};
        CSDKManager::SetApplicationFolder({});
        ::unsetenv("HALVEX_FAKE_ORVO_LOG");
    }

    // Copies `library` to SDK/<rel>, creating folders.
    void Install(const std::string& library, const std::string& rel)
    {
        const std::filesystem::path to = sdk + "/" + rel;
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(library, to, std::filesystem::copy_options::overwrite_existing);
    }

    // The list file: the two sections as given, without a common root.
    void WriteList(const std::string& netEntries, const std::string& playEntries, const std::string& netNumber = "9",
                   const std::string& playNumber = "9")
    {
        WriteFile(sdk + "/SDKInfo.xml", Section("NetSDK", netEntries, netNumber) +
                                            Section("PlaySDK", playEntries, playNumber));
    }

    static std::string Section(const std::string& name, const std::string& entries, const std::string& number)
    {
        return "<" + name + ">\n  <Total Number=\"" + number + "\">\n" + entries + "  </Total>\n</" + name + ">\n";
    }

    static std::string Net(const std::string& path, const std::string& fac, const std::string& dir,
                           const std::string& info, const std::string& decode, const std::string& children = {})
    {
        std::string e = "    <NetSDKName path=\"" + path + "\" fac=\"" + fac + "\" Dirpath=\"" + dir + "\" Info=\"" +
                        info + "\" decode=\"" + decode + "\"";
        return e + (children.empty() ? "/>\n" : ">" + children + "</NetSDKName>\n");
    }

    static std::string Play(const std::string& path, const std::string& fac, const std::string& dir)
    {
        return "    <PlaySDKName path=\"" + path + "\" fac=\"" + fac + "\" Dirpath=\"" + dir + "\"/>\n";
    }

    // xmllint judges the list file's text: it rejects the two top-level
    // elements as such, so the check wraps them in one root.
    bool WellFormed() const
    {
        const std::string wrapped = root.file("wrapped.xml");
        WriteFile(wrapped, "<root>" + ReadFile(sdk + "/SDKInfo.xml") + "</root>");
        return RunCommand({"xmllint", "--noout", wrapped}).exitCode == 0;
    }

    CSDKManager* LoadHost()
    {
        CSDKManager* m = CSDKManager::GetInstance();
        m->LoadAll();
        return m;
    }

    // Lines the fake plug-ins wrote, "<key> <call> <args>".
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    size_t CountCalls(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& line : Calls())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }

    TempDir root;
    std::string app, sdk, log;
    std::vector<std::string> warnings;
};

} // namespace plugtest
