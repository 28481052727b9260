// What the tools panels show comes with the program: every language key they
// look up is in each shipped language file, and every picture they name is
// compiled in.
#include "base/inireader.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>

namespace {

// Each key is looked up under the "String/" group of every .ini file in the source tree's Language
// folder. An empty value counts as missing, and the failure message names both the file and the
// key.
TEST(ToolPanelsResources, EveryKeyIsInEachShippedLanguageFile)
{
    const char* const keys[] = {
        "Tools.PlanTask", "Tools.ColorContral", "Tools.More", "Tools.E-Map", "Tools.AlarmLink:",
        "Tools.TimeRecord", "Tools.ShowType", "Brightness:", "hue:", "contrast:", "saturation:",
        "SVAC.ShowType", "SVAC.PassWord", "SVAC.ShowROIFrame", "SVAC.Just Enhance", "SVAC.Pic in Pic show",
        "SVAC.Two wnd show", "OK", "Cancel",
    };
    const QDir folder(QString::fromStdString(halvex::test::SourceDir()) + "/halvex3/resources/Language");
    const QStringList files = folder.entryList({"*.ini"}, QDir::Files);
    // At least two language files must be found, so an empty or mistyped folder fails here instead
    // of passing with nothing checked.
    ASSERT_GE(files.size(), 2);
    for (const QString& file : files) {
        CIniReader ini(folder.filePath(file));
        for (const char* key : keys)
            EXPECT_FALSE(ini.GetValue(QStringLiteral("String/") + QLatin1String(key)).isEmpty())
                << file.toStdString() << ": " << key;
    }
}

TEST(ToolPanelsResources, PicturesAreCompiledIn)
{
    // Each picture's path is paired with the size it must load at.
    const struct {
        const char* path;
        QSize size;
    } pictures[] = {
        {":/resources/images/on.png", {31, 17}},
        {":/resources/images/off.png", {31, 17}},
        {":/resources/icon/map.png", {16, 16}},
        {":/resources/icon/Alarm.png", {16, 16}},
        {":/resources/icon/config.png", {16, 16}},
        {":/resources/buttons/button_gray.png", {76, 20}},
        {":/resources/buttons/button2_disable.png", {76, 20}},
        {":/resources/buttons/button2_hover.png", {76, 20}},
        {":/resources/buttons/button2_press.png", {76, 20}},
    };
    // A path missing from the compiled resources loads a null pixmap of size 0x0, so this size
    // check catches both a missing picture and a wrong one.
    for (const auto& p : pictures) {
        const QPixmap pixmap(QLatin1String(p.path));
        EXPECT_EQ(pixmap.size(), p.size) << p.path;
    }
    // The two switch states differ.
    EXPECT_NE(QPixmap(":/resources/images/on.png").toImage(), QPixmap(":/resources/images/off.png").toImage());
}

} // namespace
