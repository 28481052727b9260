// The local ability archive and its index: which file a device gets, the
// texts derived from its configuration record, and archives that must be
// refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AbilityLib.h"
#include "LocalXml.h"
#include "ability_test_support.h"

using namespace abilitytest;
using halvex::test::TempDir;

namespace {

const char kRichList[] = R"(<DeviceList>
  <DevType t="22"><Ver v="v32"><File>T22.xml</File></Ver></DevType>
  <DevType t="21,23,122"><Ver v="v31,v32"><File>LIST.xml</File></Ver></DevType>
  <DevType t="122,22"><File>FIRST_OCCURRENCE.xml</File></DevType>
  <DevType t="221"><File>T221.xml</File></DevType>
  <DevType t="500"><Ver v="xv321"><File>ANYWHERE.xml</File></Ver></DevType>
  <DevType t="501"><Ver v="v410"><File>V410.xml</File></Ver></DevType>
  <DevType t="30,31"><Ver v="v32,v33">
      <SerialNumber s="XYZ,ABC"><File>SERIAL.xml</File></SerialNumber>
      <BuildDate d="230715,240101">
          <SerialNumber s="QQQ"><File>NESTED_SERIAL.xml</File></SerialNumber>
          <File>NESTED.xml</File>
      </BuildDate>
      <File>C.xml</File></Ver></DevType>
  <DevType t="32"><Ver v="v32"><SerialNumber><File>ANY_SERIAL.xml</File></SerialNumber></Ver></DevType>
  <DevType t="33"><Ver v="v32"><SerialNumber s="">OWN_TEXT.xml</SerialNumber></Ver></DevType>
  <DevType t="34"><Ver v="v99"><File>NO.xml</File></Ver></DevType>
  <DevType t="34"><File>NEVER_REACHED.xml</File></DevType>
  <DevType t="35"><Ver v="v32"><Other/><File>AFTER_OTHER.xml</File></Ver></DevType>
  <DevType t="36"><File>../elsewhere/x.xml</File></DevType>
  <DevType t="300"><File>WORD.xml</File></DevType>
</DeviceList>)";

} // namespace

TEST(AbilityLocalFiles, IndexLookup)
{
    CXmlDoc list;
    list.SetDoc(kRichList);
    // Lookups read this parsed index, so the test stops here if the document cannot be positioned.
    ASSERT_TRUE(list.ResetPos());
    struct Case {
        unsigned type;
        uint32_t version;
        uint32_t date;
        const char* serial;
        // An empty expected path means no file was chosen.
        const char* expected;
    };
    // 0x00030002 is formatted as "v32", the text compared with the index's v attributes.
    const uint32_t v32 = 0x00030002;
    // Rows exercise several rules. Type 500 finds "v32" inside "xv321", so the version matches
    // anywhere in the attribute. Serial "xxABCxx" contains the ABC token. A build date of
    // 0x0017070F formats as "230715" and enters the BuildDate block; 0x00180101 ("240101") with
    // serial "aQQQ" reaches the nested serial; 0x00180102 ("240102") falls back to C.xml. A
    // SerialNumber without s matches any serial. An empty s uses the element's own text. Type 34
    // stops at its first DevType even though the version fails. The "../elsewhere/" folder is
    // dropped and only the base name is kept.
    const Case cases[] = {
        {22, v32, 0, "S", "/lib/T22.xml"},
        {21, v32, 0, "S", "/lib/LIST.xml"},
        {23, 0x00030001, 0, "S", "/lib/LIST.xml"},
        {122, v32, 0, "S", "/lib/LIST.xml"},
        {221, v32, 0, "S", "/lib/T221.xml"},
        // 22 against "221" and "122,22": only the first occurrence counts.
        {500, v32, 0, "S", "/lib/ANYWHERE.xml"},
        {501, 0x040A0000, 0, "S", "/lib/V410.xml"},  // top byte set: 4.10
        {501, 0x0004000A, 0, "S", "/lib/V410.xml"},  // top byte zero: 4.10
        {30, v32, 0x0017070F, "xxABCxx", "/lib/SERIAL.xml"},
        {31, 0x00030003, 0x0017070F, "none", "/lib/NESTED.xml"},
        {31, v32, 0x00180101, "aQQQ", "/lib/NESTED_SERIAL.xml"},
        {30, v32, 0x00180102, "none", "/lib/C.xml"},
        {32, v32, 0, "", "/lib/ANY_SERIAL.xml"},
        {33, v32, 0, "whatever", "/lib/OWN_TEXT.xml"},
        {34, v32, 0, "S", ""},  // no way back to level 1
        {35, v32, 0, "S", ""},  // an unknown tag at level 3 ends the search
        {36, v32, 0, "S", "/lib/x.xml"},
        {300, v32, 0, "S", "/lib/WORD.xml"},  // type from the 16-bit field
        {99, v32, 0, "S", ""},
    };
    for (const Case& c : cases) {
        Device d;
        d.type = c.type;
        d.version = c.version;
        d.buildDate = c.date;
        d.serial = c.serial;
        // MakeInfo turns the Device into the info the lookup reads; "/lib" is the folder put in
        // front of the chosen base name.
        EXPECT_EQ(FindLocalXmlFileIn(MakeInfo(d), list, "/lib"), c.expected) << c.type << " " << c.serial;
    }
    // A level-1 "File" before every type serves every device.
    CXmlDoc first;
    first.SetDoc("<DeviceList><File>ALL.xml</File><DevType t=\"22\"><File>T.xml</File></DevType></DeviceList>");
    EXPECT_EQ(FindLocalXmlFileIn(MakeInfo(Device{}), first, "/lib"), "/lib/ALL.xml");
    CXmlDoc empty;
    // A document that was never loaded yields an empty path rather than an error.
    EXPECT_EQ(FindLocalXmlFileIn(MakeInfo(Device{}), empty, "/lib"), "");
}

TEST(AbilityLocalFiles, DerivedTexts)
{
    const struct {
        uint32_t version;
        const char* text;
    } versions[] = {{0x00030002, "v32"}, {0x0004000A, "v410"}, {0x040A0000, "v410"}, {0x03020000, "v32"},
                    {0, "v00"}};
    char out[16];
    for (const auto& v : versions) {
        FormatVersionText(v.version, out);
        EXPECT_STREQ(out, v.text) << std::hex << v.version;
    }
    // Each of the three low bytes prints as two decimal digits: 0x17, 0x07 and 0x0F give 23, 07
    // and 15.
    FormatBuildDateText(0x0017070F, out);
    EXPECT_STREQ(out, "230715");
    FormatBuildDateText(0x00010203, out);
    EXPECT_STREQ(out, "010203");
}

TEST(AbilityLocalFiles, ResolutionNames)
{
    const struct {
        uint32_t w, h, hz;
        bool interlaced;
        const char* name;
    } table[] = {
        {800, 600, 60, false, "SVGA_60HZ"},    {800, 600, 75, false, "SVGA_75HZ"},
        {1024, 768, 60, false, "XGA_60HZ"},    {1024, 768, 75, false, "XGA_75HZ"},
        {1280, 720, 50, false, "720P_50HZ"},   {1280, 720, 60, false, "720P_60HZ"},
        {1280, 960, 60, false, "SXGA2_60HZ"},  {1280, 1024, 60, false, "SXGA_60HZ"},
        {1600, 1200, 30, false, "UXGA_30HZ"},  {1600, 1200, 60, false, "UXGA_60HZ"},
        {1680, 1050, 60, false, "WSXGA_60HZ"}, {1920, 1080, 24, false, "1080P_24HZ"},
        {1920, 1080, 25, false, "1080P_25HZ"}, {1920, 1080, 30, false, "1080P_30HZ"},
        {1920, 1080, 50, false, "1080P_50HZ"}, {1920, 1080, 60, false, "1080P_60HZ"},
        {1920, 1200, 30, false, "WUXGA_30HZ"}, {1920, 1200, 60, false, "WUXGA_60HZ"},
        {1920, 1080, 50, true, "1080I_50HZ"},  {1920, 1080, 60, true, "1080I_60HZ"},
    };
    // 14 bytes: NOT_AVALIABLE, the longest name written, has 13 characters plus the terminator.
    char out[14];
    for (const auto& r : table) {
        // Packs the code: interlace in bit 28, width from bit 16, half the height from bit 8,
        // refresh rate in the low byte. For example, 1280x720 at 50 Hz gives 1280<<16 | 360<<8 |
        // 50.
        const uint32_t code = (r.interlaced ? 1u << 28 : 0u) | r.w << 16 | (r.h / 2) << 8 | r.hz;
        // The return value is the length of the name written.
        EXPECT_EQ(GetResolutionName(code, out), static_cast<int>(std::strlen(r.name)));
        EXPECT_STREQ(out, r.name);
    }
    // Code 0 is reported as NOT_AVALIABLE, spelled as the library writes it, with length 13.
    EXPECT_EQ(GetResolutionName(0, out), 13);
    EXPECT_STREQ(out, "NOT_AVALIABLE");
    // 1920 wide, 540 half-height (1080), at 61 Hz has no name and gives ERROR; its return value is
    // not checked.
    GetResolutionName((1920u << 16) | (540u << 8) | 61, out);
    EXPECT_STREQ(out, "ERROR");
}

namespace {

// Shared by every test that installs Collect; tests clear it before the step whose message they
// check.
std::vector<std::string> g_log;
// The integer argument is ignored; only the text is kept.
void Collect(int, const char* text)
{
    g_log.emplace_back(text);
}

// True when any collected line contains part as a substring.
bool Logged(const std::string& part)
{
    for (const auto& line : g_log) {
        if (line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

const std::string kDoc = "<DecviceAbility><RAID/></DecviceAbility>";

} // namespace

TEST(AbilityLocalFiles, ArchiveReading)
{
    ABILITY_REQUIRE_TOOL("python3");
    SetAbilityLogFunc(Collect);
    TempDir dir;
    // The archive sits in the same folder as the wanted file; LoadLocalXmlZip receives only the
    // wanted path.
    const std::string zip = dir.file("LocalXml.zip");
    const std::string want = dir.path() + "/WANT.xml";
    CXmlDoc doc;

    // No archive; an empty path never looks in the current directory.
    EXPECT_FALSE(LoadLocalXmlZip(doc, want));
    // A missing archive is logged as "open zip package error".
    EXPECT_TRUE(Logged("open zip package error"));
    EXPECT_FALSE(LoadLocalXmlZip(doc, ""));
    EXPECT_FALSE(LoadLocalXmlZip(doc, "WANT.xml"));

    // Found in a folder by its base name; the first in archive order wins.
    MakeZip(zip, {{"other/x.xml", "<X/>"}, {"a/WANT.xml", "<First/>"}, {"b/WANT.xml", "<Second/>"}});
    // Lists the stored names to confirm a/WANT.xml really precedes b/WANT.xml, so the First result
    // below reflects archive order.
    const auto names = RunCommand({"python3", "-c", "import sys,zipfile;print(zipfile.ZipFile(sys.argv[1]).namelist())", zip});
    EXPECT_NE(names.output.find("'a/WANT.xml', 'b/WANT.xml'"), std::string::npos) << names.output;
    ASSERT_TRUE(LoadLocalXmlZip(doc, want));
    // Matching is by base name: other/x.xml is skipped, and the a/ entry, first in order, is
    // loaded.
    EXPECT_EQ(doc.GetTagName(), "First");

    // Entries that are not well-formed or have no root.
    MakeZip(zip, {{"WANT.xml", "<A><B></A>"}});
    // Unbalanced tags make the load fail.
    EXPECT_FALSE(LoadLocalXmlZip(doc, want));
    MakeZip(zip, {{"WANT.xml", "<!-- only a comment -->"}});
    // A comment-only entry has no root element and is refused.
    EXPECT_FALSE(LoadLocalXmlZip(doc, want));

    // Exactly 1 MiB is read and parsed whole; one byte more is refused.
    const std::string head = "<A>";
    const std::string tail = "</A>";
    // 1048576 bytes in total: the 3-byte head, 1048569 x characters and the 4-byte tail.
    std::string exact = head + std::string(1048576 - head.size() - tail.size(), 'x') + tail;
    MakeZip(zip, {{"WANT.xml", exact}});
    ASSERT_TRUE(LoadLocalXmlZip(doc, want));
    // The root's text is the x run, so its size is 1048569.
    EXPECT_EQ(doc.GetData().size(), 1048576 - head.size() - tail.size());
    // Cleared so the "too large" line is known to come from the next load.
    g_log.clear();
    // One more x makes the entry 1048577 bytes, one past the limit.
    MakeZip(zip, {{"WANT.xml", head + std::string(1048576 - head.size() - tail.size() + 1, 'x') + tail}});
    EXPECT_FALSE(LoadLocalXmlZip(doc, want));
    EXPECT_TRUE(Logged("too large"));
}

TEST(AbilityLocalFiles, HostileArchivesAreRefused)
{
    ABILITY_REQUIRE_TOOL("python3");
    SetAbilityLogFunc(Collect);
    TempDir dir;
    const std::string zip = dir.file("LocalXml.zip");
    // Every case below writes, damages or hides an entry named DeviceList.xml.
    const std::string want = dir.path() + "/DeviceList.xml";
    CXmlDoc doc;

    struct Case {
        const char* name;
        const char* script; // python over sys.argv[1] (the archive path)
        // Expected log substring; an empty text means the case checks only that loading fails.
        const char* log;
    };
    // Each script damages a fresh archive in one way. It cuts the file in half; overwrites the
    // central directory signature; flips one stored byte so the CRC fails; sets the compression
    // method, at local offset 8 and central offset 10, to 99; sets the encryption bit in the flags
    // at offsets 6 and 8; writes 10 into the uncompressed size at offsets 22 and 24 while 5007
    // bytes inflate; deflates 8 chunks of 16 MiB of zeros; or stores only unusable names or an
    // unrelated entry.
    const Case cases[] = {
        {"truncated archive",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w');z.writestr('DeviceList.xml','<A/>'*100);z.close()\n"
         "d=open(sys.argv[1],'rb').read();open(sys.argv[1],'wb').write(d[:len(d)//2])\n",
         "open zip package error"},
        {"damaged central directory",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w');z.writestr('DeviceList.xml','<A/>');z.close()\n"
         "d=bytearray(open(sys.argv[1],'rb').read());i=d.find(b'PK\\x01\\x02');d[i:i+4]=b'XXXX'\n"
         "open(sys.argv[1],'wb').write(d)\n",
         ""},
        {"crc mismatch",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w');z.writestr('DeviceList.xml','<A>hello</A>');"
         "z.close()\nd=bytearray(open(sys.argv[1],'rb').read());i=d.find(b'hello');d[i]=ord('j')\n"
         "open(sys.argv[1],'wb').write(d)\n",
         "read single file"},
        {"unsupported method",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w');z.writestr('DeviceList.xml','<A/>');z.close()\n"
         "d=bytearray(open(sys.argv[1],'rb').read())\n"
         "for sig,off in ((b'PK\\x03\\x04',8),(b'PK\\x01\\x02',10)):\n"
         "  i=d.find(sig);d[i+off]=99\n"
         "open(sys.argv[1],'wb').write(d)\n",
         "open single file"},
        {"encrypted flag",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w');z.writestr('DeviceList.xml','<A>data</A>');"
         "z.close()\nd=bytearray(open(sys.argv[1],'rb').read())\n"
         "for sig,off in ((b'PK\\x03\\x04',6),(b'PK\\x01\\x02',8)):\n"
         "  i=d.find(sig);d[i+off]|=1\n"
         "open(sys.argv[1],'wb').write(d)\n",
         "encrypted"},
        {"header understates the size",
         "import sys,zipfile,struct\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED);"
         "z.writestr('DeviceList.xml','<A>'+'x'*5000+'</A>');z.close()\n"
         "d=bytearray(open(sys.argv[1],'rb').read())\n"
         "for sig,off in ((b'PK\\x03\\x04',22),(b'PK\\x01\\x02',24)):\n"
         "  i=d.find(sig);d[i+off:i+off+4]=struct.pack('<I',10)\n"
         "open(sys.argv[1],'wb').write(d)\n",
         "read single file"},
        {"inflates far past the cap",
         "import sys,zlib,struct,zipfile\n"
         "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
         "i=zipfile.ZipInfo('DeviceList.xml');i.compress_type=zipfile.ZIP_DEFLATED\n"
         "w=z.open(i,'w',force_zip64=True)\n"
         "chunk=b'\\0'*(1<<24)\n"
         "for i in range(8): w.write(chunk)\n"
         "w.close();z.close()\n",
         "too large"},
        {"entry names that never match",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
         "for n in ('../DeviceList.xml','/abs/DeviceList.xml','a\\\\DeviceList.xml','x'*276+'/DeviceList.xml'):\n"
         "  i=zipfile.ZipInfo('N'*len(n));z.writestr(i,'<A/>')\n"
         "i=zipfile.ZipInfo('nul_DeviceList.xml');z.writestr(i,'<A/>')\n"
         "z.close()\nd=bytearray(open(sys.argv[1],'rb').read())\n"
         "for n in ('../DeviceList.xml','/abs/DeviceList.xml','a\\\\DeviceList.xml','x'*276+'/DeviceList.xml'):\n"
         "  o=b'N'*len(n)\n"
         "  while d.find(o)>=0:\n"
         "    j=d.find(o);d[j:j+len(o)]=n.encode()\n"
         "o=b'nul_DeviceList.xml';j=d.find(o)\n"
         "while j>=0:\n"
         "  d[j:j+len(o)]=b'nul\\0DeviceList.xml';j=d.find(o)\n"
         "open(sys.argv[1],'wb').write(d)\n",
         "unusable name"},
        {"no index entry",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w');z.writestr('Other.xml','<A/>');z.close()\n", ""},
    };
    // The unusable names are first written as N placeholders of equal length and then patched in
    // the raw bytes of both headers. The archive thus holds exactly the parent-relative, absolute,
    // backslash, overlong and NUL-containing names, whatever zipfile does when writing.
    for (const Case& c : cases) {
        g_log.clear();
        // The script opens the archive in 'w' mode, so each case starts from a new file.
        Python(c.script, {zip});
        EXPECT_FALSE(LoadLocalXmlZip(doc, want)) << c.name;
        if (c.log[0] != '\0') {
            EXPECT_TRUE(Logged(c.log)) << c.name;
        }
    }
    // A 300-character name whose 255-character cut would end in the wanted
    // name is skipped; a later plain entry is found.
    Python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
           "n='d/'+'y'*(255-2-len('DeviceList.xml')-1)+'/DeviceList.xml'\n"
           "n=n+'z'*(300-len(n))\n"
           "z.writestr(n,'<Long/>');z.writestr('DeviceList.xml','<Plain/>');z.close()\n",
           {zip});
    // The long name is 'd/', 238 y characters and '/DeviceList.xml', exactly 255 characters, then
    // padded with z up to 300. Cut to 255 it would end in /DeviceList.xml, so loading Plain shows
    // the long entry was skipped, not truncated.
    ASSERT_TRUE(LoadLocalXmlZip(doc, want));
    EXPECT_EQ(doc.GetTagName(), "Plain");
}
