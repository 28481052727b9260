// Shared set-up of the live-video tests: an application folder whose
// SDK/SDKInfo.xml names the real player library, a scripted player, a scripted
// camera plug-in and (when built) the real device plug-in; a quadrant test
// pattern encoded by ffmpeg and wrapped in the common frame format; waiting
// helpers that keep the GUI thread's events running.
#pragma once

#include "framed_h264.h"
#include "testsupport.h"

#include "base/translatedbox.h"
#include "data/datamanage.h"
#include "media/decodechannelmanager.h"
#include "media/sdkmanager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace lv {

using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WriteFile;

// Plug-in keys and player ids of the test list.
constexpr int kRealPlayer = 0;
constexpr int kFakePlayer = 2;
constexpr int kCamOnRealPlayer = 3;  // scripted camera, decoded by the real player
constexpr int kCamOnFakePlayer = 1;  // scripted camera, decoded by the scripted player
constexpr int kZinKey = 5;           // the real device plug-in, when built

constexpr int kWidth = 352;
constexpr int kHeight = 288;

// Waits with the GUI thread's events running (timers, queued slots).
inline bool WaitGui(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return halvex::test::WaitUntil(
        [&] {
            QApplication::processEvents();
            return pred();
        },
        timeout);
}

// The pattern: red top left, green top right, blue bottom left, white
// bottom right.
inline std::string QuadrantFilter(int w, int h)
{
    const std::string hw = std::to_string(w / 2), hh = std::to_string(h / 2);
    return "color=c=red:s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=25,drawbox=x=" + hw +
           ":y=0:w=" + hw + ":h=" + hh + ":c=lime:t=fill,drawbox=x=0:y=" + hh + ":w=" + hw + ":h=" + hh +
           ":c=blue:t=fill,drawbox=x=" + hw + ":y=" + hh + ":w=" + hw + ":h=" + hh + ":c=white:t=fill";
}

// An H.264 Annex-B sample of the pattern made by ffmpeg, and the same
// access units (cut by ffprobe) wrapped in the frame format: key frames with
// the 16-byte header, others with the 8-byte one.
struct Sample {
    std::string h264Path;
    std::string framedPath;
    std::string framed;
    int frames = 0;
};

inline Sample MakeSample(const TempDir& dir, int w = kWidth, int h = kHeight, double seconds = 2)
{
    Sample s;
    const std::string stem = "pattern" + std::to_string(w) + "x" + std::to_string(h);
    s.h264Path = dir.file(stem + ".h264");
    s.framedPath = dir.file(stem + ".frames");
    auto r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", QuadrantFilter(w, h), "-t",
                         std::to_string(seconds), "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p",
                         "-bsf:v", "dump_extra", "-f", "h264", s.h264Path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto units = halvex::test::SplitH264(s.h264Path, &r);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    s.framed = halvex::test::FrameUnits(units, 25, w, h, halvex::test::PackTime(2024, 1, 1, 10, 10, 10));
    s.frames = int(units.size());
    WriteFile(s.framedPath, s.framed);
    return s;
}

inline bool Near(QColor c, QColor want, int tol = 40)
{
    return std::abs(c.red() - want.red()) <= tol && std::abs(c.green() - want.green()) <= tol &&
           std::abs(c.blue() - want.blue()) <= tol;
}

// The picture the renderer shows in a pane: the child view it puts inside
// the pane's surface; null while nothing was drawn.
inline QWidget* VideoView(QWidget* pane)
{
    for (QWidget* w : pane->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible())
            return w;
    return nullptr;
}

inline QImage Shown(QWidget* pane)
{
    QWidget* v = VideoView(pane);
    return v ? v->grab().toImage() : QImage();
}

// True when the pane shows the four quadrants (drawn-area coordinates).
inline bool ShowsQuadrants(QWidget* pane)
{
    const QImage img = Shown(pane);
    if (img.isNull())
        return false;
    const int w = img.width(), h = img.height();
    return Near(img.pixelColor(w / 4, h / 4), Qt::red) && Near(img.pixelColor(3 * w / 4, h / 4), QColor(0, 255, 0)) &&
           Near(img.pixelColor(w / 4, 3 * h / 4), Qt::blue) && Near(img.pixelColor(3 * w / 4, 3 * h / 4), Qt::white);
}

inline bool ShowsOnly(QWidget* pane, QColor c)
{
    const QImage img = Shown(pane);
    if (img.isNull())
        return false;
    for (int y = 1; y < 4; ++y)
        for (int x = 1; x < 4; ++x)
            if (!Near(img.pixelColor(x * img.width() / 4, y * img.height() / 4), c))
                return false;
    return true;
}

// A symbol of a library that the plug-in host loaded (looked up in the
// already loaded object, never loading a second copy).
template <class Fn>
Fn HookOf(const std::string& path, const char* name)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return nullptr;
    Fn fn = reinterpret_cast<Fn>(dlsym(h, name));
    dlclose(h);
    return fn;
}

// The application folder of the process: SDK/ with links to the folders of
// the built libraries and the list naming them. Made once per process (the
// plug-in host reads its list once).
struct AppFolder {
    TempDir dir;
    std::string sdk;
    std::string fakeCam, fakePlayer;

    AppFolder()
    {
        sdk = dir.file("SDK");
        mkdir(sdk.c_str(), 0700);
        EXPECT_EQ(symlink(halvex::test::RuntimeDir().c_str(), (sdk + "/bin").c_str()), 0);
        EXPECT_EQ(symlink(LIVEVIDEO_FAKE_DIR, (sdk + "/fakes").c_str()), 0);
        fakeCam = sdk + "/fakes/libfake_camera.so";
        fakePlayer = sdk + "/fakes/libfake_player.so";
        std::string net = "<NetSDK><Total Number=\"3\">\n";
        net += "  <NetSDKName path=\"fakes/libfake_camera.so\" fac=\"" + std::to_string(kCamOnFakePlayer) +
               "\" Dirpath=\"fakes\" Info=\"Scripted\" decode=\"" + std::to_string(kFakePlayer) + "\"/>\n";
        net += "  <NetSDKName path=\"fakes/libfake_camera.so\" fac=\"" + std::to_string(kCamOnRealPlayer) +
               "\" Dirpath=\"fakes\" Info=\"Scripted\" decode=\"" + std::to_string(kRealPlayer) + "\"/>\n";
        net += "  <NetSDKName path=\"bin/libZINSDK.so\" fac=\"" + std::to_string(kZinKey) +
               "\" Dirpath=\"bin\" Info=\"Device\" decode=\"" + std::to_string(kRealPlayer) + "\"/>\n";
        net += "</Total></NetSDK>\n";
        std::string play = "<PlaySDK><Total Number=\"2\">\n";
        play += "  <PlaySDKName path=\"bin/libPlaySDK.so\" fac=\"" + std::to_string(kRealPlayer) +
                "\" Dirpath=\"bin\"/>\n";
        play += "  <PlaySDKName path=\"fakes/libfake_player.so\" fac=\"" + std::to_string(kFakePlayer) +
                "\" Dirpath=\"fakes\"/>\n";
        play += "</Total></PlaySDK>\n";
        WriteFile(sdk + "/SDKInfo.xml", net + play);
        CSDKManager::SetApplicationFolder(QString::fromStdString(dir.path()));
        halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
        CSDKManager::GetInstance()->LoadAll();
    }
    ~AppFolder()
    {
        CSDKManager::ReleaseInstance();
        halvex3::BoxAnswers() = {};
    }

    static AppFolder*& Instance()
    {
        static AppFolder* app = nullptr;
        return app;
    }
    // Made at the first use in a process; released by AppEnv after the last
    // test, while the application object still exists.
    static AppFolder& Get()
    {
        if (!Instance())
            Instance() = new AppFolder;
        return *Instance();
    }
};

class AppEnv : public ::testing::Environment {
public:
    void TearDown() override
    {
        CDecodeChannelManager::ReleaseInstance();
        delete AppFolder::Instance();
        AppFolder::Instance() = nullptr;
    }
};

} // namespace lv
