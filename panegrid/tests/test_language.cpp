// The library's language lookup. The table is process-wide, so each case
// runs its steps in a fresh helper process.
#include <gtest/gtest.h>

#include <testsupport.h>

#include <filesystem>
#include <string>
#include <vector>

using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

const std::string kKeys = "Panegrid.Stop|Panegrid.Capture|Panegrid.Record|Panegrid.Audio|Panegrid.More\n";

std::string Probe(std::vector<std::string> steps)
{
    steps.insert(steps.begin(), PANEGRID_LANGUAGE_PROBE);
    const auto r = RunCommand(steps, {}, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Keep only the lines the probe printed (Qt may warn on stderr).
    std::string out;
    size_t at = 0;
    while (at < r.output.size()) {
        const size_t end = r.output.find('\n', at);
        const std::string line = r.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find('|') != std::string::npos)
            out += line + "\n";
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

} // namespace

TEST(PanegridLanguage, LabelsComeFromTheFirstFileSet)
{
    TempDir dir;
    WriteFile(dir.file("a.ini"), "[Info]\nLanguage=A\n[String]\nPanegrid.Stop=Halt\nPanegrid.Capture=Snap\n"
                                 "Panegrid.Record=Rec\nPanegrid.Audio=Sound\nPanegrid.More=Further\n");
    // An empty text falls back to the key.
    WriteFile(dir.file("b.ini"), "[String]\nPanegrid.Stop=Other\nPanegrid.More=\n");
    const std::string a = "Halt|Snap|Rec|Sound|Further\n";

    EXPECT_EQ(Probe({"set:" + dir.file("a.ini"), "build"}), a);
    // A second file changes nothing.
    EXPECT_EQ(Probe({"set:" + dir.file("a.ini"), "set:" + dir.file("b.ini"), "build"}), a);
    EXPECT_EQ(Probe({"set:" + dir.file("b.ini"), "build"}),
              "Other|Panegrid.Capture|Panegrid.Record|Panegrid.Audio|Panegrid.More\n");
    // A grid built before any call shows the keys; the labels are read when
    // the bar is built, so a grid built after the call shows the texts.
    EXPECT_EQ(Probe({"build", "set:" + dir.file("a.ini"), "build"}), kKeys + a);
    // A missing file: keys, and the stored path keeps later files out.
    EXPECT_EQ(Probe({"set:" + dir.file("missing.ini"), "build", "set:" + dir.file("a.ini"), "build"}), kKeys + kKeys);
}

// The live page's width in the program's main window at its first-run size:
// every button of the bar shows its whole text there, in every language the
// program ships.
TEST(PanegridLanguage, EveryShippedLanguageFitsTheBarAtTheFirstRunSize)
{
    constexpr int kFirstRunWidth = 776;
    int languages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SHIPPED_LANGUAGE_DIR)) {
        if (entry.path().extension() != ".ini")
            continue;
        ++languages;
        EXPECT_EQ(Probe({"set:" + entry.path().string(), "fit:" + std::to_string(kFirstRunWidth)}), "fit|\n")
            << entry.path().filename();
    }
    EXPECT_GE(languages, 2);
}
