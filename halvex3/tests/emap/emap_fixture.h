// Shared set-up of the e-map tests: a logged-in user's folder, the data
// store with devices, the e-map's replaceable calls recorded (boxes, file
// chooser, menus, dialogs, operation records) and a blink-timer source that
// the test steps by hand. Fixture pictures are made with ffmpeg's lavfi.
#pragma once

#include "data/datamanage.h"
#include "emap/emapservices.h"
#include "logic/busmsg.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace emaptest {

inline QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Timers started through the e-map's timer source; Step fires every live
// timer whose period has passed.
class FakeTimers : public IEMapTimerSource {
public:
    struct Timer {
        QPointer<QObject> target;
        int interval = 0;
        int elapsed = 0;
    };
    int Start(QObject* target, int intervalMs) override;
    void Kill(QObject* target, int id) override;
    // Advances the clock by `ms` and delivers the timer events due.
    void Step(int ms);
    int Live() const { return int(timers.size()); }
    int started = 0;
    // Threads the timers were started on.
    std::vector<QThread*> startThreads;
    int killed = 0;
    std::map<int, Timer> timers;
    int nextId = 1;
};

struct Box {
    QString title;
    QString text;
    bool withCancel = false;
};

class EMapTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    int32_t AddDevice(const char* name, int channels = 4, int alarms = 2);
    // A picture of w x h in one colour, made once per run by ffmpeg and
    // copied to `path`. False (test skipped or failed) without ffmpeg.
    bool MakePicture(const std::string& path, int w, int h, const char* colour = "gray");
    // The same into the user's maps folder.
    bool MapPicture(const std::string& name, int w = 800, int h = 600, const char* colour = "gray");
    std::string MapsDir() const { return user.file("maps"); }
    std::string MapInfo() const { return user.file("maps/map.info"); }
    void WriteMapInfo(const std::string& text);

    // Runs python3 with the script; its output, or a failure.
    std::string Python(const std::string& script, const std::vector<std::string>& args = {});
    bool HavePython();

    halvex::test::TempDir user;
    CDataManage* store = nullptr;
    FakeTimers timers;
    std::vector<Box> boxes;
    std::vector<bool> answers;  // answers of the next boxes (default true)
    QString chosenFile;
    int menus = 0;
    bool chooseFirstAction = true;
    std::function<int(QDialog*)> dialogDriver;
    std::vector<CMD_MSG> posted;
    int serial = 0;
};

// The colour of a pixel of a widget's grab.
QColor Pixel(QWidget* w, int x, int y);
// Counts the pixels of `image` of that exact colour.
int CountColour(const QImage& image, const QColor& colour);

} // namespace emaptest
