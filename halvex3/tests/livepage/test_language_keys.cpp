// Every text the live page, its grid's tool bar, its side panel and the alarm
// pop-up show has a line in each shipped language file.
#include "base/inireader.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QString>

TEST(LivePageTexts, EveryKeyIsInEveryShippedLanguage)
{
    const char* keys[] = {
        "System.Prompt", "OK", "Cancel", "Tip.This operation will stop local record,continue or not?",
        "Tip.The directory is not exist!", "Tip.There is no enough disk space!", "Tip.The file path is too long!",
        "Tip.The file name is not allowed!", "Dev.Channel", "Dis.Ptz simulate", "Dis.Region enlarge",
        "Right.ScreenDiv", "Right.Device List", "Right.PTZ Control", "Right.Tools", "Alarm.AlarmSensor",
        "Alarm.Motion", "Alarm.Shelter", "Alarm.Lost",
        // The pane grid's tool bar looks its texts up in the program's file.
        "Panegrid.Stop", "Panegrid.Capture", "Panegrid.Record", "Panegrid.Audio", "Panegrid.More",
    };
    for (const char* file : {"English.ini", "Chinese.ini"}) {
        const CIniReader ini(QString::fromStdString(halvex::test::SourceDir() + "/halvex3/resources/Language/" + file));
        for (const char* key : keys)
            EXPECT_FALSE(ini.GetValue(QStringLiteral("String/") + QLatin1String(key)).isEmpty()) << file << ": " << key;
    }
}
