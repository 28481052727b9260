// Qt resource paths are process-wide: the program and the pane grid library
// both ship pictures under ":/resources/images/", so no path may be shipped
// by both. Reads every resource file of the two trees.
#include <gtest/gtest.h>

#include <testsupport.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>

namespace {

// The resource paths a .qrc file ships (prefix plus alias or file name).
QSet<QString> Shipped(const QString& qrc)
{
    QSet<QString> out;
    QFile f(qrc);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qrc.toStdString();
    QXmlStreamReader xml(&f);
    QString prefix;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("qresource")) {
            prefix = xml.attributes().value(QLatin1String("prefix")).toString();
        } else if (xml.name() == QLatin1String("file")) {
            const QString alias = xml.attributes().value(QLatin1String("alias")).toString();
            const QString file = xml.readElementText();
            EXPECT_TRUE(QFileInfo::exists(QFileInfo(qrc).dir().filePath(file))) << file.toStdString();
            out.insert(QDir::cleanPath(QLatin1Char('/') + prefix + QLatin1Char('/') + (alias.isEmpty() ? file : alias)));
        }
    }
    EXPECT_FALSE(xml.hasError()) << qrc.toStdString() << ": " << xml.errorString().toStdString();
    return out;
}

} // namespace

TEST(PanegridResources, NoPathIsShippedByTheProgramAndTheLibrary)
{
    const QString root = QString::fromStdString(halvex::test::SourceDir());
    const QSet<QString> library = Shipped(root + "/panegrid/panegrid.qrc");
    // A few names the library must ship, spaces included.
    for (const char* name : {"/resources/images/button1 normal.png", "/resources/images/button6 press.png",
                             "/resources/images/record.png", "/resources/images/ptzrightdown.png"})
        EXPECT_TRUE(library.contains(QLatin1String(name))) << name;

    QDirIterator it(root + "/halvex3", {"*.qrc"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString qrc = it.next();
        const QSet<QString> program = Shipped(qrc);
        for (const QString& path : program)
            EXPECT_FALSE(library.contains(path)) << path.toStdString() << " is shipped by " << qrc.toStdString()
                                                  << " and by the pane grid library";
    }
}
