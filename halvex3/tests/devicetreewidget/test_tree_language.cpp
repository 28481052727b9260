// Every text the tree shows has a translation in each shipped language file,
// and the file format keeps the keys whole (they hold commas, question marks
// and exclamation marks).
#include "base/inireader.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

TEST(TreeLanguage, ShippedFilesTranslateEveryTextOfTheTree)
{
    const char* const keys[] = {
        "Tree.Encode Device",
        "Tree.Decode Device",
        "Playback.Channel",
        "Dev.Prompt",
        "Dev.Delete the device error,make sure the Device is login out!",
        "OK",
        "Cancel",
        "System.Prompt",
        "Tip.This operation will stop local record,continue or not?",
        "Tip.The window is polling now,the operation will stop polling until you close the window again,continue "
        "or not?",
        "Dev.Sync time",
        "Dev.StartTalk",
        "Dev.StopTalk",
        "Dev.Refush ChanName",
        "Dev.Main Stream",
        "Dev.Extern Stream",
        "Dev.Base_Enhance Layer",
        "Dev.Base Layer",
        "Dev.Open all Base_Enhance Layer",
        "Dev.Open all Base Layer",
        "Dev.Open All MainStream",
        "Dev.Open All SubStream",
        "Dev.Close All Channel",
    };
    for (const char* file : {"English.ini", "Chinese.ini"}) {
        SCOPED_TRACE(file);
        const CIniReader ini(QString::fromStdString(halvex::test::SourceDir() + "/halvex3/resources/Language/" + file));
        for (const char* key : keys)
            EXPECT_FALSE(ini.GetValue(QStringLiteral("String/") + QString::fromLatin1(key)).isEmpty()) << key;
    }
}

} // namespace
