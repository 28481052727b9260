/*
 * A shared fixture for the e-map tests, which replaces the module's side effects with recorders
 * driven by the test. FakeTimers keeps a table of timers that only fire when Step is called. SetUp
 * points the program folder at a temporary bin, sets up the store for user velum, and installs
 * service hooks for timers, message boxes, the file chooser, menus, dialogs, posted messages and
 * the clock; these hooks record what happens and answer from the fixture's fields, and TearDown
 * clears them. The picture helpers copy solid-colour PNGs made with ffmpeg and cached per size and
 * colour.
 */
#include "base/translatedbox.h"
#include "emap_fixture.h"

#include "data/datapaths.h"
#include "data/textfield.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMenu>
#include <QTimerEvent>

#include <filesystem>
#include <mutex>

namespace emaptest {

// Identifiers come from nextId in order, the calling thread is recorded for thread checks, and
// each timer starts with no elapsed time.
int FakeTimers::Start(QObject* target, int intervalMs)
{
    ++started;
    startThreads.push_back(QThread::currentThread());
    const int id = nextId++;
    timers[id] = Timer{target, intervalMs, 0};
    return id;
}

// The target is ignored and the id is erased; an unknown id only adds to the count.
void FakeTimers::Kill(QObject*, int id)
{
    ++killed;
    timers.erase(id);
}

// Every timer is advanced by ms and fires once per whole interval. For example, interval 100 and
// Step(250) give two events and leave 50 elapsed. A zero interval never fires, which keeps the
// while loop finite.
void FakeTimers::Step(int ms)
{
    std::vector<std::pair<int, QPointer<QObject>>> due;
    for (auto& [id, t] : timers) {
        t.elapsed += ms;
        while (t.elapsed >= t.interval && t.interval > 0) {
            t.elapsed -= t.interval;
            due.emplace_back(id, t.target);
        }
    }
    // Events are sent only after the loop because a handler may start or kill timers and change
    // the map. The checks skip timers killed earlier in the same step and targets that have been
    // destroyed.
    for (auto& [id, target] : due) {
        if (!target || !timers.count(id))
            continue;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(target, &event);
    }
}

void EMapTest::SetUp()
{
    std::filesystem::create_directories(user.file("bin"));
    halvex3::SetProgramDir(Q(user.file("bin")));
    store = CDataManage::GetInstance();
    store->SetUserName(QStringLiteral("velum"));
    store->SetUserFolder(Q(user.path()));
    EMAP_SERVICES s;
    s.timers = &timers;
    // A box with one button takes its answer from the queue too, as the
    // question does.
    halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
        boxes.push_back({title, text, false});
        if (!answers.empty())
            answers.erase(answers.begin());
    };
    halvex3::BoxAnswers().ask = [this](QWidget*, const QString& title, const QString& text) {
        boxes.push_back({title, text, true});
        // When the queue is empty, a question is answered yes.
        if (answers.empty())
            return true;
        const bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    };
    s.openFile = [this](QWidget*, const QString&, const QString&, const QString&) { return chosenFile; };
    s.execMenu = [this](QMenu* menu, const QPoint&) -> QAction* {
        ++menus;
        // The first action is chosen only when chooseFirstAction is set and the menu has actions;
        // otherwise the menu counts as dismissed.
        return chooseFirstAction && !menu->actions().isEmpty() ? menu->actions().first() : nullptr;
    };
    // With no driver set, every dialog counts as rejected.
    s.execDialog = [this](QDialog* d) { return dialogDriver ? dialogDriver(d) : int(QDialog::Rejected); };
    s.postGuiMessage = [this](const CMD_MSG& m) {
        posted.push_back(m);
        // Each call returns the count of posted messages so far.
        return int(posted.size());
    };
    // The clock is fixed, so times that reach the output are the same on every run.
    s.now = [] { return QDateTime(QDate(2026, 12, 14), QTime(8, 30, 15)); };
    SetEMapServices(s);
}

void EMapTest::TearDown()
{
    SetEMapServices({});
    halvex3::BoxAnswers() = {};
    CDataManage::ReleaseInstance();
    halvex3::SetProgramDir({});
}

int32_t EMapTest::AddDevice(const char* name, int channels, int alarms)
{
    DEVICE_INFO d{};
    halvex3::SetField(d.DevName, name);
    // ++serial gives each device its own address; the first is 10.0.1.1.
    halvex3::SetField(d.Adress, std::string("10.0.1.") + std::to_string(++serial));
    d.DevType = 1;
    d.TotalChannel = channels;
    d.AlarmChannel = alarms;
    const int32_t id = store->AddDevice(&d);
    EXPECT_GT(id, 0);
    return id;
}

bool EMapTest::MakePicture(const std::string& path, int w, int h, const char* colour)
{
    // The mutex and the cache are static and shared by every test, so ffmpeg runs once per size
    // and colour and later calls only copy the file.
    static std::mutex lock;
    static halvex::test::TempDir cache;
    std::lock_guard guard(lock);
    const std::string key = std::to_string(w) + "x" + std::to_string(h) + "_" + colour + ".png";
    const std::string cached = cache.file(key);
    if (!std::filesystem::exists(cached)) {
        if (!halvex::test::HasProgram("ffmpeg")) {
            ADD_FAILURE_AT(__FILE__, __LINE__) << "ffmpeg is needed for the fixture pictures";
            return false;
        }
        const auto r = halvex::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                 std::string("color=") + colour + ":s=" + std::to_string(w) + "x" +
                                                     std::to_string(h),
                                                 "-frames:v", "1", cached});
        if (r.exitCode != 0) {
            ADD_FAILURE() << "ffmpeg failed: " << r.output;
            return false;
        }
    }
    // The parent folders are created first, and a file already at path is overwritten.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(cached, path, std::filesystem::copy_options::overwrite_existing);
    return true;
}

bool EMapTest::MapPicture(const std::string& name, int w, int h, const char* colour)
{
    return MakePicture(MapsDir() + "/" + name, w, h, colour);
}

void EMapTest::WriteMapInfo(const std::string& text)
{
    std::filesystem::create_directories(MapsDir());
    halvex::test::WriteFile(MapInfo(), text);
}

bool EMapTest::HavePython()
{
    return halvex::test::HasProgram("python3");
}

std::string EMapTest::Python(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = halvex::test::RunCommand(argv);
    // A failing exit is reported, but the output is still returned to the caller.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

QColor Pixel(QWidget* w, int x, int y)
{
    return w->grab().toImage().pixelColor(x, y);
}

int CountColour(const QImage& image, const QColor& colour)
{
    int n = 0;
    // After the conversion to RGB32, rgb() compares exact colour values, and the function counts
    // the pixels that match.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (rgb.pixelColor(x, y).rgb() == colour.rgb())
                ++n;
    return n;
}

} // namespace emaptest
