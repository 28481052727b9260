// Every text the device and settings pages look up has a line in each shipped
// language file: the keys written in the pages' sources, and the serial-number
// check's keys made from the DDNS error texts.
#include "logic/ddnslookup.h"
#include "base/inireader.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <QString>

TEST(DevicePagesTexts, EveryKeyIsInEveryShippedLanguage)
{
    QSet<QString> keys{"OK", "Cancel", "Preview Directory"};
    const QRegularExpression literal(QStringLiteral("\"((?:Dev|Tip|Sys|System)\\.[^\"]*)\""));
    for (const char* source : {"deviceaddpage.cpp", "lansearch.cpp", "devicemanagepage.cpp", "systemmanagepage.cpp"}) {
        const QString text = QString::fromStdString(
            halvex::test::ReadFile(halvex::test::SourceDir() + "/halvex3/manage/" + source));
        ASSERT_FALSE(text.isEmpty()) << source;
        for (auto it = literal.globalMatch(text); it.hasNext();)
            keys.insert(it.next().captured(1));
    }
    // A prefix, not a key: the keys are the prefix and a DDNS error text.
    ASSERT_TRUE(keys.remove(QStringLiteral("Tip.Verify:")));
    for (int code = 0; code <= 9; ++code) {
        QString reason;
        GetDDNSErrorText(code, &reason);
        keys.insert(QStringLiteral("Tip.Verify:") + reason);
    }
    EXPECT_GT(keys.size(), 100);
    for (const char* file : {"English.ini", "Chinese.ini"}) {
        const CIniReader ini(QString::fromStdString(halvex::test::SourceDir() + "/halvex3/resources/Language/" + file));
        for (const QString& key : keys)
            EXPECT_FALSE(ini.GetValue(QStringLiteral("String/") + key).isEmpty()) << file << ": " << key.toStdString();
    }
}
