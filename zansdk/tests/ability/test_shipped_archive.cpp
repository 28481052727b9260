// The LocalXml.zip packed at build time beside the library: its entries,
// their well-formedness, reproducible bytes and the lookups its index gives.
#include <string>

#include <gtest/gtest.h>

#include "AbilityLib.h"
#include "ability_query.h"

using namespace abilitytest;
using halvex::test::RuntimeDir;
using halvex::test::TempDir;

namespace {

const char* const kSources[] = {"DeviceList.xml", "DEFAULT_ALL.xml", "ZX8600_V32.xml", "ZX8600_FIXED_V32.xml"};

} // namespace

TEST(AbilityShippedArchive, EntriesAreWellFormedAndReproducible)
{
    // Both external tools are checked before any command below runs them.
    ABILITY_REQUIRE_TOOL("python3");
    ABILITY_REQUIRE_TOOL("xmllint");
    const std::string zip = RuntimeDir() + "/LocalXml.zip";
    // The inline Python prints one line per archive entry: its name, the year of its stored
    // timestamp and its compression method number. The expected text therefore fixes the entry
    // order, a single year and a single method for all four entries.
    const auto names = RunCommand({"python3", "-c",
                                   "import sys,zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist():"
                                   " print(i.filename, i.date_time[0], i.compress_type)",
                                   zip});
    ASSERT_EQ(names.exitCode, 0) << names.output;
    EXPECT_EQ(names.output, "DeviceList.xml 2024 8\nDEFAULT_ALL.xml 2024 8\nZX8600_V32.xml 2024 8\n"
                            "ZX8600_FIXED_V32.xml 2024 8\n");
    // A single xmllint --noout run takes all four source paths and exits nonzero if any of them is
    // not well-formed.
    std::vector<std::string> args = {"xmllint", "--noout"};
    for (const char* s : kSources)
        args.push_back(std::string(ABILITY_LOCALXML_DIR) + "/" + s);
    const auto lint = RunCommand(args);
    EXPECT_EQ(lint.exitCode, 0) << lint.output;

    // Packing the same sources again gives the same bytes.
    TempDir dir;
    // The build's packing script is run again into a fresh TempDir with the same sources in the
    // same order. Byte equality with the shipped archive then requires every stored field to come
    // out identical.
    std::vector<std::string> pack = {"python3", std::string(ABILITY_LOCALXML_DIR) + "/make_localxml.py",
                                     dir.file("LocalXml.zip")};
    for (const char* s : kSources)
        pack.push_back(std::string(ABILITY_LOCALXML_DIR) + "/" + s);
    ASSERT_EQ(RunCommand(pack).exitCode, 0);
    EXPECT_EQ(ReadFile(dir.file("LocalXml.zip")), ReadFile(zip));
}

TEST(AbilityShippedArchive, IndexRoutes)
{
    ABILITY_REQUIRE_TOOL("xmllint");
    // The library must find its files in RuntimeDir and load the device list before any query
    // below can be routed to a file.
    ASSERT_TRUE(SetAbilityLibDirectory(RuntimeDir().c_str()));
    ASSERT_TRUE(LoadAbilityDeviceList());
    // Each case pairs a device identity with the file its answer should come from. The last two
    // change only the version or the type, and both fall back to DEFAULT_ALL.xml.
    const struct {
        unsigned type;
        uint32_t version;
        uint32_t date;
        const char* serial;
        const char* file;
    } cases[] = {
        {96, 0x00030002, 0x0017070F, "HX-0001", "ZX8600_V32.xml"},
        {97, 0x00030003, 0x00180101, "ZZ", "ZX8600_V32.xml"},
        {96, 0x00030002, 0x00190101, "AFIX1", "ZX8600_FIXED_V32.xml"},
        {96, 0x00040000, 0, "", "DEFAULT_ALL.xml"},
        {12, 0x00030002, 0, "", "DEFAULT_ALL.xml"},
    };
    for (const auto& c : cases) {
        Device d;
        d.type = c.type;
        d.version = c.version;
        d.buildDate = c.date;
        d.serial = c.serial;
        d.analog = 4;
        d.disks = 1;
        Query q;
        q.type = 1;
        q.status = 23;
        const Result r = RunQuery(q, MakeInfo(d));
        ASSERT_EQ(r.code, 0) << c.type;
        // The root's xmlType attribute tells which kind of file answered: "default" for
        // DEFAULT_ALL.xml and "local" for the model files.
        const std::string expectType = std::string(c.file).find("DEFAULT") != std::string::npos ? "default" : "local";
        EXPECT_EQ(XPath(r.out, "string(/BasicCapability/@xmlType)"), expectType) << c.type;
        // The fixed-channel file keeps its 16 channels; the others say 4.
        EXPECT_EQ(XPath(r.out, "string(//VideoInNum)"), std::string(c.file) == "ZX8600_FIXED_V32.xml" ? "16" : "4")
            << c.type;
    }
    // Only the type is set on this device. Every listed query type is asked against it, and each
    // answer with code 0 is piped to xmllint on stdin to check that it is well-formed.
    Device d;
    d.type = 96;
    for (uint32_t type : {2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 13u, 15u, 16u, 609u}) {
        Query q;
        q.type = type;
        q.status = 23;
        const Result r = RunQuery(q, MakeInfo(d));
        // Type 4 is expected to return the query's status, 23, as its code; it is the only type
        // whose output is not linted.
        const int expected = type == 4 ? 23 : 0;
        EXPECT_EQ(r.code, expected) << type;
        if (r.code == 0) {
            const auto lint = RunCommand({"xmllint", "--noout", "-"}, r.out);
            EXPECT_EQ(lint.exitCode, 0) << type << lint.output;
        }
    }
}
