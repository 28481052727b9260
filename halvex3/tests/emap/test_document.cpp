// The map.info document: lenient numbers, keys, picture names, loading with
// the skeleton, sections, saving (atomic, declaration kept, unreadable files
// kept aside).
#include "emap_fixture.h"

#include "emap/emapdocument.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <filesystem>

using namespace emaptest;

namespace {

// An empty subclass, so the document tests get the fixture's user folder and map.info paths under
// their own suite name.
class EMapDocument : public EMapTest {};

// Reads the whole file, so saved or untouched files can be compared byte for byte.
std::string Read(const std::string& path)
{
    return halvex::test::ReadFile(path);
}

} // namespace

TEST(EMapNumbers, LenientReadingSaturatesAndIgnoresTheRest)
{
    // Each text is read both ways: asInt is the expected signed result and asUInt the expected
    // unsigned one.
    struct Case {
        const char* text;
        int asInt;
        uint32_t asUInt;
    };
    // The table pins the lenient rules: leading blanks and a sign are accepted, and reading stops
    // at the first non-digit. No digits gives 0, values past the range clamp to its end, and a
    // negative value read unsigned gives 0. For example, "2147483648" is one past INT_MAX, so it
    // clamps when signed but is kept exact when unsigned. The long run of zeros still reads 42
    // without overflowing.
    const Case cases[] = {
        {" 12abc", 12, 12},
        {"-", 0, 0},
        {"abc", 0, 0},
        {"", 0, 0},
        {"+7", 7, 7},
        {"\t -3x", -3, 0},
        {"99999999999", INT_MAX, UINT32_MAX},
        {"-99999999999", INT_MIN, 0},
        {"2147483648", INT_MAX, 2147483648u},
        {"-2147483648", INT_MIN, 0},
        {"4294967296", INT_MAX, UINT32_MAX},
        {"000000000000000000000000042", 42, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(emap::ReadInt(c.text), c.asInt);
        EXPECT_EQ(emap::ReadUInt(c.text), c.asUInt);
    }
    // A null pointer reads as 0; only the signed reader is checked with it.
    EXPECT_EQ(emap::ReadInt(nullptr), 0);
}

TEST(EMapNumbers, KeysAreComputedInUnsigned32Bits)
{
    // The key is id*1024 + a*512 + b: 7*1024 = 7168, plus 512 for the 1, plus 2 gives 7682. With
    // both parts zero the key is just 7168.
    EXPECT_EQ(emap::MakeKey(7, 1, 2), 7682);
    EXPECT_EQ(emap::MakeKey(7, 0, 0), 7168);
    EXPECT_EQ(emap::MakeKey(10002, 1, 0), 10002 * 1024 + 512);
    // Ids whose key leaves 32 bits wrap (no overflow), and the id part of a
    // key reads back for every id that fits.
    EXPECT_EQ(uint32_t(emap::MakeKey(5000000, 1, 3)), uint32_t(5000000u * 1024u + 515u));
    // With 1 and 511 the low ten bits are 512 + 511 = 1023, all set, so the product's high bits
    // are simply cut off at 32 bits.
    EXPECT_EQ(uint32_t(emap::MakeKey(UINT32_MAX, 1, 511)), uint32_t(UINT32_MAX * 1024u + 1023u));
    // The id sits in the 22 bits above the low ten, so (1 << 22) - 1 is the largest id whose key
    // still fits and reads back unchanged.
    for (uint32_t id : {0u, 1u, 3u, 10001u, (1u << 22) - 1})
        EXPECT_EQ(emap::KeyId(emap::MakeKey(id, 1, 7)), id);
}

TEST(EMapNumbers, OnlyBareFileNamesArePictureNames)
{
    // Accepted are plain names, names with spaces and multi-byte UTF-8 names. Rejected are dot
    // entries, any slash or backslash, control characters including DEL, and the empty name.
    const std::pair<const char*, bool> cases[] = {
        {"map.png", true},       {"floor 1.png", true}, {"\xe6\xa5\xbc\xe5\xb1\x82.png", true},
        {"../x.png", false},     {"..", false},         {".", false},
        {"/etc/x.png", false},   {"a/b.png", false},    {"a\\b.png", false},
        {"x\n.png", false},      {"x\x01.png", false},  {"x\x7f.png", false},
        {"", false},
    };
    for (const auto& [name, ok] : cases) {
        SCOPED_TRACE(name);
        // Names go through QString::fromUtf8, so the multi-byte entry reaches the check as
        // characters rather than raw bytes.
        EXPECT_EQ(emap::IsBareFileName(QString::fromUtf8(name)), ok);
    }
}

TEST_F(EMapDocument, LoadingAnythingButAMapFileGivesTheSkeletonWithoutWriting)
{
    struct Case {
        const char* what;
        const char* text;  // null: no file
        CEMapDocument::LoadResult result;
    };
    // Only a missing file is Absent; anything present that does not parse is Unreadable, and its
    // file must stay untouched.
    const Case cases[] = {
        {"no file", nullptr, CEMapDocument::Absent},
        {"empty", "", CEMapDocument::Unreadable},
        {"truncated", "<EMAPDATA><GlobalID id=\"10003\"/><IMGINFO><IMG id=\"10001\" na", CEMapDocument::Unreadable},
        {"not well-formed", "<EMAPDATA><IMGINFO></MAPINFO></EMAPDATA>", CEMapDocument::Unreadable},
        {"text only", "just words", CEMapDocument::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no maps folder, so a file left by the previous case cannot be
        // loaded.
        std::filesystem::remove_all(MapsDir());
        if (c.text)
            WriteMapInfo(c.text);
        CEMapDocument doc;
        EXPECT_EQ(doc.Load(Q(MapInfo())), c.result);
        // Whatever failed, the document falls back to the same skeleton: GlobalID 10000 and the
        // two empty sections, in that order.
        EXPECT_EQ(doc.Print().toStdString(),
                  "<EMAPDATA>\n    <GlobalID id=\"10000\"/>\n    <IMGINFO/>\n    <MAPINFO/>\n</EMAPDATA>\n");
        EXPECT_EQ(std::filesystem::exists(MapInfo()), c.text != nullptr);
        if (c.text) {
            // Loading must not rewrite or truncate what it could not parse.
            EXPECT_EQ(Read(MapInfo()), c.text);
        }
    }
}

TEST_F(EMapDocument, SectionsAreFoundUnderARootOfAnyNameAndCreatedInOrder)
{
    // The root is MAPS rather than EMAPDATA and only MAPINFO exists, so the other two sections
    // come back null until ensured.
    WriteMapInfo("<MAPS><MAPINFO><SCENE id=\"3\"/></MAPINFO></MAPS>");
    CEMapDocument doc;
    ASSERT_EQ(doc.Load(Q(MapInfo())), CEMapDocument::Parsed);
    EXPECT_STREQ(doc.Root()->Name(), "MAPS");
    EXPECT_EQ(doc.ImgInfo(), nullptr);
    EXPECT_EQ(doc.GlobalId(), nullptr);
    ASSERT_NE(doc.MapInfo(), nullptr);
    // Created in front of the sections that must follow them.
    ASSERT_NE(doc.EnsureSection("IMGINFO"), nullptr);
    // Although it is ensured after IMGINFO, GlobalID is printed first, so new sections are placed
    // by the fixed order GlobalID, IMGINFO, MAPINFO and not by call order.
    ASSERT_NE(doc.EnsureSection("GlobalID"), nullptr);
    // Ensuring a section that already exists hands back the same element instead of adding a
    // second one.
    EXPECT_EQ(doc.EnsureSection("MAPINFO"), doc.MapInfo());
    EXPECT_EQ(doc.Print().toStdString(), "<MAPS>\n    <GlobalID id=\"10000\"/>\n    <IMGINFO/>\n    <MAPINFO>\n"
                                         "        <SCENE id=\"3\"/>\n    </MAPINFO>\n</MAPS>\n");
}

TEST_F(EMapDocument, SaveKeepsADeclarationAndUtf8AndLeavesNoTemporaryFile)
{
    // The name holds multi-byte UTF-8 characters, to check that they come through load and save
    // with the same bytes.
    WriteMapInfo("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EMAPDATA><GlobalID id=\"10001\"/><IMGINFO>"
                 "<IMG id=\"10001\" name=\"Halle \xc3\x84\xe6\xa5\xbc\" image=\"h.png\" desc=\"\"/></IMGINFO>"
                 "<MAPINFO/></EMAPDATA>");
    CEMapDocument doc;
    ASSERT_EQ(doc.Load(Q(MapInfo())), CEMapDocument::Parsed);
    EXPECT_EQ(emap::AttrText(doc.ImgInfo()->FirstChildElement(), "name"), QString::fromUtf8("Halle \xc3\x84\xe6\xa5\xbc"));
    ASSERT_TRUE(doc.Save());
    const std::string text = Read(MapInfo());
    // rfind(..., 0) == 0 tests that the saved file starts with the declaration it was loaded with.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
    EXPECT_NE(text.find("name=\"Halle \xc3\x84\xe6\xa5\xbc\""), std::string::npos);
    // Hidden files are listed too, to prove that no temporary file from the replace is left beside
    // map.info.
    EXPECT_EQ(QDir(Q(MapsDir())).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')),
              QStringLiteral("map.info"));
    // Readable by its owner only, whatever mode the file had before.
    EXPECT_EQ(std::filesystem::status(MapInfo()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Without its folder a save fails and creates nothing.
    CEMapDocument lost;
    // The load result is not checked here; only what Save does matters.
    lost.Load(Q(user.file("gone/maps/map.info")));
    EXPECT_FALSE(lost.Save());
    // Save must not create missing parent folders.
    EXPECT_FALSE(std::filesystem::exists(user.file("gone")));
}

TEST_F(EMapDocument, AFileThatDidNotParseIsKeptAsideBeforeTheFirstSave)
{
    // The document is unclosed, so it fails to parse. An older .unreadable file already exists, so
    // the keep-aside name must move on.
    WriteMapInfo("<EMAPDATA><MAPINFO>");
    halvex::test::WriteFile(MapInfo() + ".unreadable", "older");
    CEMapDocument doc;
    ASSERT_EQ(doc.Load(Q(MapInfo())), CEMapDocument::Unreadable);
    QString kept;
    ASSERT_TRUE(doc.Save(&kept));
    // The first free name is .unreadable.1 because plain .unreadable is taken; the older file
    // keeps its content.
    EXPECT_EQ(kept, Q(MapInfo() + ".unreadable.1"));
    EXPECT_EQ(Read(MapInfo() + ".unreadable.1"), "<EMAPDATA><MAPINFO>");
    EXPECT_EQ(Read(MapInfo() + ".unreadable"), "older");
    // Only once: the next save simply replaces the file it wrote.
    kept.clear();
    // After the first save the file on disk is the document's own output, so nothing is kept aside
    // and kept stays empty.
    ASSERT_TRUE(doc.Save(&kept));
    EXPECT_TRUE(kept.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(MapInfo() + ".unreadable.2"));
    // An absent file is simply written.
    std::filesystem::remove_all(MapsDir());
    std::filesystem::create_directories(MapsDir());
    CEMapDocument fresh;
    ASSERT_EQ(fresh.Load(Q(MapInfo())), CEMapDocument::Absent);
    ASSERT_TRUE(fresh.Save(&kept));
    EXPECT_TRUE(kept.isEmpty());
    // An Absent load leaves nothing to keep aside, so map.info is the only file.
    EXPECT_EQ(QDir(Q(MapsDir())).entryList(QDir::Files).size(), 1);
}
