// Building every map of a map.info of 100 maps x 100 hot points through the
// map view, against the bare tinyxml2 parse of the same file; and painting a
// map of 1,000 hot points of which 100 blink, against the same map idle.
// Each pair reports its ratio (run once, in the same process).
#include "data/datamanage.h"
#include "emap/emapdocument.h"
#include "emap/emapservices.h"
#include "emap/maplabelitem.h"
#include "emap/mapscene.h"
#include "emap/mapview.h"
#include "testsupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTimerEvent>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Set in main before any benchmark runs; MapsDir and so WriteMapInfo depend on it.
halvex::test::TempDir* g_user = nullptr;

std::string MapsDir()
{
    return g_user->file("maps");
}

// One picture used by every map; `maps` maps of `points` hot points each.
std::string WriteMapInfo(int maps, int points)
{
    std::filesystem::create_directories(MapsDir());
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    picture.save(QString::fromStdString(MapsDir() + "/plan.png"));
    // Maps get ids 10001 to 10000 + maps, and GlobalID holds the last of them.
    std::string text = "<EMAPDATA>\n<GlobalID id=\"" + std::to_string(10000 + maps) + "\"/>\n<IMGINFO>\n";
    for (int m = 0; m < maps; ++m)
        text += "<IMG id=\"" + std::to_string(10001 + m) + "\" name=\"Map " + std::to_string(m) +
                "\" image=\"plan.png\" desc=\"\"/>\n";
    text += "</IMGINFO>\n<MAPINFO>\n";
    for (int m = 0; m < maps; ++m) {
        text += "<SCENE id=\"" + std::to_string(10001 + m) + "\">\n";
        for (int p = 0; p < points; ++p)
            text += "<IDEV id=\"" + std::to_string(1 + p / 16) + "\" channel=\"" + std::to_string(p % 16) +
                    "\" channelType=\"1\" posx=\"" + std::to_string((p * 37) % 640) + "\" posy=\"" +
                    std::to_string((p * 53) % 480) + "\"/>\n";
        text += "</SCENE>\n";
    }
    text += "</MAPINFO>\n</EMAPDATA>\n";
    const std::string path = MapsDir() + "/map.info";
    halvex::test::WriteFile(path, text);
    return path;
}

void BM_ParseOnly(benchmark::State& state)
{
    // The file is written outside the timed loop, so only parsing is timed.
    const std::string path = WriteMapInfo(100, 100);
    for (auto _ : state) {
        tinyxml2::XMLDocument doc;
        benchmark::DoNotOptimize(doc.LoadFile(path.c_str()));
    }
}

void BM_BuildEveryMap(benchmark::State& state)
{
    const std::string path = WriteMapInfo(100, 100);
    for (auto _ : state) {
        // Document and view are built afresh each iteration, so every map is rebuilt each time.
        CEMapDocument doc;
        doc.Load(QString::fromStdString(path));
        CMapView view(false, nullptr);
        view.setMapInfo(doc.MapInfo(), doc.ImgInfo());
        benchmark::DoNotOptimize(view.maps().size());
    }
}

// Timers the benchmark fires itself, so every frame paints changed colours.
class ManualTimers : public IEMapTimerSource {
public:
    // The timer id is the target's place plus one; FireAll sends that id to each target, and Kill
    // keeps every target.
    int Start(QObject* target, int) override
    {
        targets.push_back(target);
        return int(targets.size());
    }
    void Kill(QObject*, int) override {}
    void FireAll()
    {
        for (size_t i = 0; i < targets.size(); ++i) {
            QTimerEvent e(int(i + 1));
            QCoreApplication::sendEvent(targets[i], &e);
        }
    }
    std::vector<QObject*> targets;
};

void PaintMap(benchmark::State& state, int blinking)
{
    // One map, id 10001, with 1000 hot points.
    WriteMapInfo(1, 1000);
    ManualTimers timers;
    EMAP_SERVICES services;
    services.timers = &timers;
    SetEMapServices(services);
    {
        CEMapDocument doc;
        doc.Load(QString::fromStdString(MapsDir() + "/map.info"));
        CMapView view(false, nullptr);
        view.resize(800, 600);
        view.setMapInfo(doc.MapInfo(), doc.ImgInfo());
        view.showMap(10001);
        int started = 0;
        // Starts the first `blinking` items of the scene; the cast assumes each item is a
        // CMapLabelItem.
        for (QGraphicsWidget* item : view.currentScene()->items()) {
            // With blinking 0 the loop breaks at once, so the idle map starts no item.
            if (started++ >= blinking)
                break;
            static_cast<CMapLabelItem*>(item)->start();
        }
        for (auto _ : state) {
            // Each frame first fires every started item's timer, then grabs the viewport, so
            // painting is timed with changed colours.
            timers.FireAll();
            benchmark::DoNotOptimize(view.viewport()->grab());
        }
    }
    // The items kill their timers through the source that started them.
    SetEMapServices({});
}

void BM_PaintIdle(benchmark::State& state)
{
    PaintMap(state, 0);
}

void BM_PaintBlinking(benchmark::State& state)
{
    PaintMap(state, 100);
}

BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildEveryMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintIdle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintBlinking)->Unit(benchmark::kMillisecond);

// Prints each pair as a ratio after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps each run's adjusted real time by name for Finalize, after the console lines are
    // printed.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ratio = [&](const char* a, const char* b) {
            // A pair is printed only if both ran and the denominator is positive: 30 ms over 10 ms
            // prints 3.00.
            if (times.count(a) && times.count(b) && times[b] > 0)
                std::printf("%s / %s = %.2f\n", a, b, times[a] / times[b]);
        };
        ratio("BM_BuildEveryMap", "BM_ParseOnly");
        ratio("BM_PaintBlinking", "BM_PaintIdle");
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    // An existing platform setting is kept; only a missing one becomes offscreen.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    halvex::test::TempDir user;
    g_user = &user;
    // The user folder is set to the temporary directory before any map document is loaded.
    CDataManage::GetInstance()->SetUserFolder(QString::fromStdString(user.path()));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Runs every benchmark through the ratio reporter, which prints each pair's ratio at the end.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    CDataManage::ReleaseInstance();
    return 0;
}
