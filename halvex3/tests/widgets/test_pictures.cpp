#include "testsupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QSet>
#include <QString>
#include <QXmlStreamReader>

#include <filesystem>

namespace {

// The paths a resource file compiles in: its prefix and each file's alias,
// or the file's own name where it has none.
QSet<QString> PathsOf(const std::filesystem::path& qrc)
{
    QSet<QString> paths;
    QFile file(QString::fromStdString(qrc.string()));
    if (!file.open(QIODevice::ReadOnly))
        return paths;
    QXmlStreamReader xml(&file);
    QString prefix;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("qresource")) {
            prefix = xml.attributes().value("prefix").toString();
            if (!prefix.endsWith('/'))
                prefix += '/';
        } else if (xml.name() == QLatin1String("file")) {
            const QString alias = xml.attributes().value("alias").toString();
            const QString name = xml.readElementText();
            paths.insert(":" + prefix + (alias.isEmpty() ? name : alias));
        }
    }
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
// pane-grid library ships, or one of the two would hide the other. Each side
// is what its build compiles in: the program's resource files and the
// library's (a test process may have the library loaded, so its own resource
// tree mixes both).
TEST(ProgramPictures, NoPathIsSharedWithThePaneGridLibrary)
{
    const std::string source = halvex::test::SourceDir();
    QSet<QString> program;
    for (const auto& entry : std::filesystem::directory_iterator(source + "/halvex3/resources/qrc")) {
        if (entry.path().extension() == ".qrc")
            program.unite(PathsOf(entry.path()));
    }
    const QSet<QString> library = PathsOf(source + "/panegrid/panegrid.qrc");
    ASSERT_FALSE(program.isEmpty());
    ASSERT_FALSE(library.isEmpty());
    // The lists read are the ones compiled in.
    for (const QString& path : program)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    for (const QString& path : program)
        EXPECT_FALSE(library.contains(path)) << path.toStdString();
}
