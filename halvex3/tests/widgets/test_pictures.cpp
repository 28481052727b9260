#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QImage>
#include <QSet>
#include <QString>

#include <filesystem>

namespace {

QSet<QString> ProgramPictures()
{
    QSet<QString> paths;
    QDirIterator it(":/resources", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.insert(it.next());
    return paths;
}

} // namespace

TEST(ProgramPictures, EveryPictureTheWidgetsNameIsCompiledIn)
{
    for (const char* path :
         {":/resources/images/drawer_hover.png", ":/resources/images/arrow_left.png",
          ":/resources/images/eladtic.png", ":/resources/images/button_blue_100X25.png",
          ":/resources/images/PTZButton.png", ":/resources/images/PTZButton_hover.png",
          ":/resources/images/PTZButton_press.png", ":/resources/images/button_gray.png",
          ":/resources/images/search.png", ":/resources/icon/sub.png", ":/resources/icon/plus.png",
          ":/resources/buttons/Button_Add.png"}) {
        EXPECT_FALSE(QImage(path).isNull()) << path;
    }
    // Pictures that switch by state differ visibly.
    const QImage normal(":/resources/images/PTZButton.png");
    const QImage hover(":/resources/images/PTZButton_hover.png");
    const QImage press(":/resources/images/PTZButton_press.png");
    EXPECT_NE(normal.pixel(63, 20), hover.pixel(63, 20));
    EXPECT_NE(hover.pixel(63, 20), press.pixel(63, 20));
    EXPECT_NE(normal.pixel(63, 20), press.pixel(63, 20));
}

// Resource paths are process-wide: the program ships nothing under a path the
// pane-grid library ships, or one of the two would hide the other.
TEST(ProgramPictures, NoPathIsSharedWithThePaneGridLibrary)
{
    QSet<QString> library = {
        "stop.png", "configIcon.png", "play_open.png", "play_open_press.png", "play_screenshot.png",
        "play_screenshot_press.png", "play_save.png", "play_save_press.png", "pause.png", "play.png",
        "stop_normal.png", "stop_press.png", "slow_normal.png", "slow_press.png", "fast_normal.png",
        "fast_press.png", "slideBlock.png", "snapshot.png", "record.png", "unrecord.png", "audio.png",
        "unaudio.png", "ptzcenter.png", "ptzup.png", "ptzdown.png", "ptzleft.png", "ptzright.png",
        "ptzleftup.png", "ptzleftdown.png", "ptzrightup.png", "ptzrightdown.png"};
    for (int i = 1; i <= 6; ++i) {
        library.insert(QString("button%1 normal.png").arg(i));
        library.insert(QString("button%1 press.png").arg(i));
    }
    QSet<QString> libraryPaths;
    for (const QString& name : library)
        libraryPaths.insert(":/resources/images/" + name);
    // Whatever the library's own folder holds as well, once it is there.
    const std::filesystem::path folder = halvex::test::SourceDir() + "/panegrid/resources";
    if (std::filesystem::exists(folder)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && entry.path().extension() == ".png")
                libraryPaths.insert(":/resources/" + QString::fromStdString(
                                        std::filesystem::relative(entry.path(), folder).string()));
        }
    }
    const QSet<QString> program = ProgramPictures();
    ASSERT_FALSE(program.isEmpty());
    for (const QString& path : program)
        EXPECT_FALSE(libraryPaths.contains(path)) << path.toStdString();
}
