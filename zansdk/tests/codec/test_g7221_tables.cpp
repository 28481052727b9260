// The wide-band codec's generated table header equals its published source,
// table by table, value by value, and the lists of tables point where the
// source says.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec/G7221Tables.h"
#include "testsupport.h"

using namespace halvex::test;
using namespace g7221tables;

// The table source is looked for at two depths above the test's source directory, and the first
// path whose file reads as non-empty wins. If neither is found, the test is skipped. If python3 is
// absent, the peer-missing path is taken.
TEST(G7221Tables, MatchTheirSource)
{
    std::string path;
    for (const char* rel : {"/../shared/data/g7221/tables.json", "/../../shared/data/g7221/tables.json"})
        if (!ReadFile(SourceDir() + rel).empty()) {
            path = SourceDir() + rel;
            break;
        }
    if (path.empty())
        GTEST_SKIP() << "table source not beside the source tree";
    if (!HasProgram("python3"))
        HALVEX_PEER_MISSING("python3");
    // The script prints one line per entry. "C name value" is printed for each integer constant.
    // "R name target…" is printed for entries of type ref. "T name v…" is printed for every other
    // table, with nested value lists flattened depth-first into one row.
    const CommandResult r = RunCommand(
        {"python3", "-c",
         "import json,sys\n"
         "d=json.load(open(sys.argv[1]))\n"
         "for k,v in d['constants'].items():\n"
         "  if isinstance(v,int): print('C',k,v)\n"
         "for k,t in d.items():\n"
         "  if k=='constants': continue\n"
         "  f=lambda v: sum((f(x) for x in v),[]) if isinstance(v,list) else [v]\n  print('R' if t['type']=='ref' else 'T',k,' '.join(str(x) for x in f(t['values'])))\n",
         path});
    // A failing script fails the test here, so the parsing below only ever sees complete output.
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // The header's three lists are indexed by name, so each source line finds its counterpart in
    // one lookup. A name the header lacks fails the ASSERT for that line.
    std::map<std::string, const TableEntry*> tables;
    for (const TableEntry& e : kAllTables)
        tables[e.name] = &e;
    std::map<std::string, int32_t> constants;
    for (const ConstantEntry& c : kAllConstants)
        constants[c.name] = c.value;
    std::map<std::string, const RefEntry*> refs;
    for (const RefEntry& e : kAllRefs)
        refs[e.name] = &e;

    std::istringstream lines(r.output);
    std::string line;
    size_t tableCount = 0, constantCount = 0, refCount = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind, name;
        in >> kind >> name;
        SCOPED_TRACE(name);
        if (kind == "C") {
            long long v;
            in >> v;
            ASSERT_TRUE(constants.count(name));
            EXPECT_EQ(constants[name], v);
            ++constantCount;
        } else if (kind == "T") {
            ASSERT_TRUE(tables.count(name));
            const TableEntry& e = *tables[name];
            std::vector<long long> want;
            // The rest of the line is the flattened values, so the table's element count must
            // equal the source's before any value is compared.
            for (long long v; in >> v;)
                want.push_back(v);
            ASSERT_EQ(e.count, want.size());
            for (size_t i = 0; i < e.count; ++i) {
                // The element type comes from isUnsigned, and both kinds widen to long long.
                // Unsigned values above 32767 therefore compare correctly against the parsed
                // decimal text.
                const long long have = e.isUnsigned ? static_cast<const uint16_t*>(e.data)[i]
                                                    : static_cast<const int16_t*>(e.data)[i];
                ASSERT_EQ(have, want[i]) << "[" << i << "]";
            }
            ++tableCount;
        } else {
            ASSERT_TRUE(refs.count(name));
            const RefEntry& e = *refs[name];
            // Each listed target must be a known table, and the ref's i-th pointer must be that
            // table's data pointer. The signed list is used when present, and otherwise the
            // unsigned one. The final count check rejects refs with extra or missing slots.
            size_t i = 0;
            for (std::string target; in >> target; ++i) {
                ASSERT_LT(i, e.count);
                ASSERT_TRUE(tables.count(target));
                const void* p = e.signedTables ? static_cast<const void*>(e.signedTables[i])
                                               : static_cast<const void*>(e.unsignedTables[i]);
                EXPECT_EQ(p, tables[target]->data) << target;
            }
            EXPECT_EQ(i, e.count);
            ++refCount;
        }
    }
    // The per-line checks prove that every source entry is in the header. These counts prove the
    // converse, that no header entry is absent from the source. The lower bound guards against a
    // source that yields almost nothing.
    EXPECT_EQ(tableCount, std::size(kAllTables));
    EXPECT_EQ(constantCount, std::size(kAllConstants));
    EXPECT_EQ(refCount, std::size(kAllRefs));
    EXPECT_GT(tableCount, 50u);
}
