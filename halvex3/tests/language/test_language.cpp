/*
 * Checks three parts of the language support. CIniReader is checked for how it splits sections,
 * keys and values and how it detects a file's encoding. CInitLanguage is checked for listing the
 * language files in the Language folder beside the program folder, loading the one a Config.ini
 * names, and answering lookups with the key itself when there is no text. CLanguageManage is
 * checked for the style sheet it sets and the call it makes on connected CTranslationBase
 * followers. Each CInitLanguage test builds an Install, calls Init with its bin folder, and only
 * then calls LoadLanguage, which chooses from the list Init built.
 */
#include "data/systemconfig.h"
#include "base/language.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringConverter>
#include <QTextStream>

#include <filesystem>
#include <set>

using halvex::test::ReadFile;
using halvex::test::SourceDir;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

// fromStdString reads the bytes as UTF-8, so the non-ASCII temporary paths and texts of these
// tests keep their characters.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A program folder "bin" with "../Language" beside it.
struct Install {
    // Members are initialised in declaration order, so root must stay first: bin, lang and config
    // are all derived from its folder.
    TempDir root;
    std::string bin = root.file("bin");
    std::string lang = root.file("Language");
    std::string config = root.file("Config.ini");
    // Only the two folders are made; Config.ini does not exist until Choose writes it, and the
    // test with nothing to load depends on that.
    Install()
    {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(lang);
    }
    void Language(const std::string& file, const std::string& content) { WriteFile(lang + "/" + file, content); }
    // Each call rewrites the whole file with a single [Basic] section, so the last choice is the
    // only one the loader sees.
    void Choose(const std::string& name) { WriteFile(config, "[Basic]\nLanguage=" + name + "\n"); }
};

} // namespace

// The expected quirks: a key before any section files under the empty section ("/early"); a value
// ends at a second '=' ("Two" gives "first"); blanks around '=' stay part of the key and the
// value; a repeated key keeps the last value; section names are case-sensitive; any line
// containing '[' becomes a section with its brackets dropped, so "Bracket=a [b] c" opens section
// "Bracket=a b c" and After files there.
TEST(IniReader, KeepsTheFileFormatsQuirks)
{
    TempDir dir;
    WriteFile(dir.file("t.ini"),
              "early=before any section\r\n"
              "[String]\r\n"
              "Login.OK=Log in\r\n"
              "Two=first=second\n"
              "Blank = spaced\n"
              "Empty=\n"
              "NoText\n"
              "Dup=one\n"
              "Dup=two\n"
              "; a comment without equals\n"
              "[Other] \n"
              "Hidden=under a section with a trailing blank\n"
              "[String]\n"
              "Bracket=a [b] c\n"
              "After=not in String any more\n");
    // Lookups take "Section/Key". A missing key and an empty value both come back as "", so the
    // cases cannot tell those two apart.
    const CIniReader r(Q(dir.file("t.ini")));
    const std::pair<const char*, const char*> cases[] = {
        {"/early", "before any section"},
        {"String/Login.OK", "Log in"},
        {"String/Two", "first"},
        {"String/Blank ", " spaced"},
        {"String/Blank", ""},
        {"String/Empty", ""},
        {"String/NoText", ""},
        {"String/Dup", "two"},
        {"Other /Hidden", "under a section with a trailing blank"},
        {"Other/Hidden", ""},
        {"Bracket=a b c/After", "not in String any more"},
        {"String/After", ""},
        {"string/Login.OK", ""},
    };
    // Streaming the key into the failure message names the case that failed.
    for (const auto& [key, text] : cases)
        EXPECT_EQ(r.GetValue(QString::fromUtf8(key)), QString::fromUtf8(text)) << key;
}

TEST(IniReader, MissingFileAndByteOrderMarks)
{
    // An empty path and a missing file give an empty reader rather than an error; every lookup
    // returns "".
    EXPECT_EQ(CIniReader(QString()).GetValue("String/x"), "");
    EXPECT_EQ(CIniReader("/nonexistent/file.ini").GetValue("String/x"), "");

    TempDir dir;
    QFile f(Q(dir.file("u16.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QTextStream out(&f);
    // UTF-16LE with a generated byte order mark, so the reader has to detect the encoding from the
    // mark instead of reading the file as UTF-8.
    out.setEncoding(QStringConverter::Utf16LE);
    out.setGenerateByteOrderMark(true);
    out << QString::fromUtf8("[String]\nOK=确定\n");
    // The flush pushes the stream's buffered text into the file before it is closed and read back.
    out.flush();
    f.close();
    EXPECT_EQ(CIniReader(Q(dir.file("u16.ini"))).GetValue("String/OK"), QString::fromUtf8("确定"));

    // The same text as a UTF-8 file with a byte order mark; if the mark were not skipped, the
    // first line would not match "[String]".
    WriteFile(dir.file("u8.ini"), "\xEF\xBB\xBF[String]\nOK=\xE7\xA1\xAE\xE5\xAE\x9A\n");
    EXPECT_EQ(CIniReader(Q(dir.file("u8.ini"))).GetValue("String/OK"), QString::fromUtf8("确定"));
}

// Listing keeps only files with a Language name under [Info]. The file "Deutschini" has no dot and
// is still offered. readme.txt, Nameless.ini and the Folder.ini directory add no name. A std::set
// compares names only, so Link.ini repeating English would not show here.
TEST(InitLanguage, ListsLoadsAndLooksUp)
{
    Install in;
    in.Language("English.ini", "[Info]\nLanguage=English\nAuthor=A\n[String]\nLogin.OK=Log in\nEmpty=\n");
    in.Language("Deutschini", "[Info]\nLanguage=Deutsch\n[String]\nLogin.OK=Anmelden\n");
    in.Language("Nameless.ini", "[Info]\nAuthor=B\n[String]\nLogin.OK=x\n");
    in.Language("readme.txt", "[Info]\nLanguage=Text\n");
    std::filesystem::create_directories(in.lang + "/Folder.ini");
    std::filesystem::create_symlink(in.lang + "/English.ini", in.lang + "/Link.ini");

    CInitLanguage lang;
    // Before Init and LoadLanguage have run, every lookup falls back to its key.
    EXPECT_EQ(lang.GetString("Login.OK"), "Login.OK");  // nothing loaded yet
    ASSERT_TRUE(lang.Init(Q(in.bin)));
    std::set<QString> names;
    for (const LANGUAGE_INFO& info : lang.GetLanguageList()) {
        names.insert(info.name);
        EXPECT_TRUE(QFile::exists(info.path)) << info.path.toStdString();
    }
    EXPECT_EQ(names, (std::set<QString>{"English", "Deutsch"}));

    in.Choose("Deutsch");
    ASSERT_TRUE(lang.LoadLanguage(Q(in.config)));
    EXPECT_EQ(lang.GetString("Login.OK"), "Anmelden");
    EXPECT_EQ(lang.GetString("Login.Cancel"), "Login.Cancel");
    // The stored path keeps the "bin/../Language" form as built; it is not made canonical.
    EXPECT_TRUE(lang.GetLanguageFile().endsWith("/../Language/Deutschini"));

    // A name that matches nothing keeps the language loaded before.
    for (const char* config : {"[Basic]\nLanguage=english\n", "[Basic]\nLanguage=\n", "[Other]\nx=1\n"}) {
        WriteFile(in.config, config);
        EXPECT_TRUE(lang.LoadLanguage(Q(in.config))) << config;
        EXPECT_EQ(lang.GetString("Login.OK"), "Anmelden");
    }
    in.Choose("English");
    ASSERT_TRUE(lang.LoadLanguage(Q(in.config)));
    EXPECT_EQ(lang.GetString("Login.OK"), "Log in");
    // An empty value counts as no text, so the key is shown.
    EXPECT_EQ(lang.GetString("Empty"), "Empty");  // an empty text shows the key
}

// Keys are UTF-8 text: one outside ASCII finds its text through the shared
// lookup, and a missing one shows as itself, unchanged.
TEST(InitLanguage, SharedLookupReadsKeysAsUtf8)
{
    Install in;
    in.Language("Deutsch.ini", "[Info]\nLanguage=Deutsch\n[String]\nLogin.OK=Anmelden\nMap.Größe=Maßstab\n");
    in.Choose("Deutsch");
    CInitLanguage* lang = CInitLanguage::GetInstance();
    ASSERT_TRUE(lang->Init(Q(in.bin)));
    ASSERT_TRUE(lang->LoadLanguage(Q(in.config)));
    EXPECT_EQ(Text("Login.OK"), "Anmelden");
    // The literal in the source is UTF-8, so Text must decode char keys as UTF-8 to match the key
    // read from the file.
    EXPECT_EQ(Text("Map.Größe"), QString::fromUtf8("Maßstab"));
    EXPECT_EQ(Text(QString::fromUtf8("Map.Größe")), QString::fromUtf8("Maßstab"));
    // The fallback returns the decoded key, so a missing non-ASCII key comes back with its
    // characters unchanged.
    EXPECT_EQ(Text("Map.Höhe"), QString::fromUtf8("Map.Höhe"));
}

// With no Language folder, Init still succeeds with an empty list. LoadLanguage then fails whether
// the config exists or not, and the language file stays "".
TEST(InitLanguage, NothingToLoadShowsKeys)
{
    Install in;
    std::filesystem::remove(in.lang);
    CInitLanguage lang;
    ASSERT_TRUE(lang.Init(Q(in.bin)));
    EXPECT_TRUE(lang.GetLanguageList().isEmpty());
    in.Choose("English");
    EXPECT_FALSE(lang.LoadLanguage(Q(in.config)));
    EXPECT_FALSE(lang.LoadLanguage(Q(in.root.file("missing.ini"))));
    EXPECT_EQ(lang.GetString("System.Prompt"), "System.Prompt");
    EXPECT_EQ(lang.GetLanguageFile(), "");
}

// Both files are listed under the same name. Loading takes the first entry in list order, so the
// test compares against list.first() rather than assuming which file the directory listing returns
// first.
TEST(InitLanguage, SameNameTwiceUsesTheFirstListed)
{
    Install in;
    in.Language("a.ini", "[Info]\nLanguage=Same\n[String]\nk=a\n");
    in.Language("b.ini", "[Info]\nLanguage=Same\n[String]\nk=b\n");
    CInitLanguage lang;
    lang.Init(Q(in.bin));
    const QList<LANGUAGE_INFO> list = lang.GetLanguageList();
    ASSERT_EQ(list.size(), 2);
    in.Choose("Same");
    ASSERT_TRUE(lang.LoadLanguage(Q(in.config)));
    EXPECT_EQ(lang.GetLanguageFile(), list.first().path);
}

// The shipped files: both are offered, every key the program uses has a text
// in each, and a language chosen on the settings page (written through
// QSettings) is found again by the start-up reader, non-ASCII name included.
TEST(InitLanguage, ShippedLanguageFiles)
{
    Install in;
    // Every shipped file is copied, so a file added to the resources folder also has to meet the
    // key checks below.
    const std::string shipped = SourceDir() + "/halvex3/resources/Language";
    for (const auto& entry : std::filesystem::directory_iterator(shipped))
        std::filesystem::copy_file(entry.path(), in.lang + "/" + entry.path().filename().string());

    // Keys named in code: every "Group.Text" literal handed to the lookup.
    std::set<std::string> keys = {"OK", "Port:", "Video Monitoring System Loginning"};
    // The pattern captures quoted literals that start with one of five group names and a dot. Keys
    // built at run time or without a group cannot be found this way, so they are listed by hand.
    const QRegularExpression literal(QStringLiteral("\"((?:System|Login|Tip|User|Alarm)\\.[^\"]+)\""));
    for (const char* dir : {"/halvex3/data", "/halvex3/base", "/halvex3/app", "/halvex3/logic"}) {
        // recursive_directory_iterator throws on a folder that does not exist, so an absent folder
        // is skipped instead.
        if (!std::filesystem::exists(SourceDir() + dir))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(SourceDir() + dir)) {
            const QString text = QString::fromStdString(ReadFile(entry.path().string()));
            for (auto it = literal.globalMatch(text); it.hasNext();)
                keys.insert(it.next().captured(1).toStdString());
        }
    }
    // Keys the account pages and the login dialog show.
    for (const char* key : {"Login.Username:", "Login.Password:", "Login.Save", "Login.Auto", "Login.Cancel",
                            "Login.OK", "Tip.Can't find the user!", "Tip.The password error!", "User.MonitorPlan",
                            "User.Real Monitor", "User.Playback", "User.PTZCtrl", "User.Backup", "User.BackUp",
                            "User.DeviceManage", "User.Device Manage", "User.DecodeCtrl", "User.Decode Manage",
                            "User.AlarmLink", "User.Alarm Link", "User.E-map", "User.Normal user",
                            "User.System manager"})
        keys.insert(key);
    CInitLanguage lang;
    lang.Init(Q(in.bin));
    // Exactly two shipped languages are expected to be listed.
    ASSERT_EQ(lang.GetLanguageList().size(), 2);
    for (const LANGUAGE_INFO& info : lang.GetLanguageList()) {
        SCOPED_TRACE(info.name.toStdString());
        const CIniReader file(info.path);
        SYSTEM_CONFIG config;
        config.Language = info.name;
        std::filesystem::create_directories(in.root.file("User/u"));
        // The settings are written as the settings page writes them, for the folder User/u. The
        // start-up reader below is pointed at User/Config.ini, so the test expects the language
        // entry to land there.
        halvex3::WriteSystemConfig(config, Q(in.root.file("User/u")), Q(in.bin));
        ASSERT_TRUE(lang.LoadLanguage(Q(in.root.file("User/Config.ini"))));
        EXPECT_EQ(lang.GetLanguageFile(), info.path);
        // A lookup through the loader must equal the raw file value, which shows the loaded file
        // is this entry's file.
        EXPECT_EQ(lang.GetString("System.Prompt"), file.GetValue("String/System.Prompt"));
        for (const std::string& key : keys)
            EXPECT_FALSE(file.GetValue("String/" + QString::fromStdString(key)).isEmpty()) << key;
    }
}

namespace {
// Follower records the LanguageType of every translation call it receives.
class Follower : public CTranslationBase {
public:
    using CTranslationBase::CTranslationBase;
    QList<int> seen;
    void translation(LanguageType type) override { seen.append(type); }
};
} // namespace

TEST(LanguageManage, StyleAndSignal)
{
    CLanguageManage* manager = CLanguageManage::GetInstance();
    Follower follower(manager);
    // Built with nullptr, this follower is connected to nothing and must get no call.
    Follower unconnected(nullptr);
    manager->translationUI(LanguageTypeCjk);
    // The CJK style sheet is expected to name the font family given in the literal; only
    // containment is checked.
    EXPECT_TRUE(qApp->styleSheet().contains(QString::fromUtf8("微软雅黑")));
    manager->translationUI(LanguageTypeLatin);
    // The Latin style sheet is compared in full.
    EXPECT_EQ(qApp->styleSheet(), "QWidget{font-family:arial;font-size:12;}");
    EXPECT_EQ(follower.seen, (QList<int>{0, 1}));
    EXPECT_TRUE(unconnected.seen.isEmpty());
    // The manager handed to the constructor does not become the QObject parent, so the singleton
    // never owns or deletes this stack object.
    EXPECT_EQ(follower.parent(), nullptr);
}
