// Helpers of the ability tests: device descriptions written field by field,
// archives built with python3's zipfile, and tree comparison with xmllint.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AbilityTypes.h"
#include "testsupport.h"

namespace abilitytest {

using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::WriteFile;

// A missing peer tool skips the test, except under CI=true where it fails.
#define ABILITY_REQUIRE_TOOL(tool)                                                                    \
    do {                                                                                              \
        if (!halvex::test::HasProgram(tool)) {                                                        \
            const char* ci = std::getenv("CI");                                                       \
            if (ci != nullptr && std::string(ci) == "true")                                           \
                FAIL() << tool << " missing";                                                         \
            GTEST_SKIP() << tool << " missing";                                                       \
        }                                                                                             \
    } while (0)

// These are the fields MakeInfo writes at fixed offsets of the raw configuration records. Every
// other byte of both records stays zero.
struct Device {
    unsigned type = 22;      // written to the type byte, or the word when > 255
    uint32_t version = 0x00030002;
    uint32_t buildDate = 0x00170715;
    std::string serial = "SN0001";
    unsigned disks = 0;
    unsigned analog = 4;
    unsigned firstAnalog = 1;
    unsigned ipCount = 0;
    // This is the number of the first IP channel: with enabled {0, 2}, the device step fetches
    // channels 33 and 35.
    int32_t firstIp = 33;
    std::vector<unsigned> enabled; // enabled IP channel indices
};

// memcpy stores the value at any offset regardless of alignment, in host byte order.
template <typename T>
void Put(uint8_t* record, size_t offset, T value)
{
    std::memcpy(record + offset, &value, sizeof(T));
}

inline ABILITY_DEVICE_INFO* MakeInfo(const Device& d)
{
    // There is one record per thread, zeroed on every call. The returned pointer stays valid until
    // that thread calls MakeInfo again, and threads never share it.
    static thread_local ABILITY_DEVICE_INFO info;
    std::memset(&info, 0, sizeof(info));
    uint8_t* cfg = info.struDeviceCfg;
    // Up to 47 serial bytes are copied from offset 44, and the memset leaves a shorter serial
    // NUL-terminated.
    std::memcpy(cfg + 44, d.serial.data(), std::min<size_t>(d.serial.size(), 47));
    Put<uint32_t>(cfg, 92, d.version);
    Put<uint32_t>(cfg, 96, d.buildDate);
    cfg[122] = static_cast<uint8_t>(d.disks);
    // Type 22 goes to byte 123. Type 300 goes as a 16-bit word at offset 138 and leaves byte 123
    // zero.
    if (d.type <= 255)
        cfg[123] = static_cast<uint8_t>(d.type);
    else
        Put<uint16_t>(cfg, 138, static_cast<uint16_t>(d.type));
    cfg[124] = static_cast<uint8_t>(d.analog);
    cfg[125] = static_cast<uint8_t>(d.firstAnalog);
    uint8_t* ip = info.struIpParaCfg;
    ip[12] = static_cast<uint8_t>(d.ipCount);
    Put<int32_t>(ip, 16, d.firstIp);
    // Index i marks byte 84 + 296 * i, so index 2 marks byte 676.
    for (unsigned i : d.enabled)
        ip[84 + 296 * i] = 1;
    return &info;
}

// Runs a python3 program; its output on failure.
inline void Python(const std::string& code, const std::vector<std::string>& args = {})
{
    // Arguments after the code reach the program as sys.argv[1:].
    std::vector<std::string> argv = {"python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = RunCommand(argv);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Writes `zip` with the entries in order (deflated), each taken from a file
// written beside it.
inline void MakeZip(const std::string& zip, const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::vector<std::string> args = {zip};
    int i = 0;
    for (const auto& e : entries) {
        // Each payload goes to its own file (zip.part0, zip.part1 and so on), and these files are
        // left beside the archive.
        const std::string data = zip + ".part" + std::to_string(i++);
        WriteFile(data, e.second);
        args.push_back(e.first);
        args.push_back(data);
    }
    // The script pairs the arguments as entry name and payload path. It gives every entry the same
    // fixed timestamp, so archives with the same entries come out the same on every run.
    Python("import sys, zipfile\n"
           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
           "    a = sys.argv[2:]\n"
           "    for i in range(0, len(a), 2):\n"
           "        info = zipfile.ZipInfo(a[i], (2024, 1, 1, 0, 0, 0))\n"
           "        info.compress_type = zipfile.ZIP_DEFLATED\n"
           "        z.writestr(info, open(a[i + 1], 'rb').read())\n",
           args);
}

// Canonical form with whitespace-only text dropped.
inline std::string Canonical(const std::string& xml)
{
    const auto r = RunCommand({"xmllint", "--noblanks", "--c14n", "-"}, xml);
    // A failed run records a non-fatal failure that also prints the input, and whatever xmllint
    // printed is still returned.
    EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << xml;
    return r.output;
}

inline std::string XPath(const std::string& xml, const std::string& expr)
{
    // The exit status is not checked, so an invalid expression just yields whatever output
    // RunCommand captured.
    const auto r = RunCommand({"xmllint", "--xpath", expr, "-"}, xml);
    std::string out = r.output;
    // Trailing newlines are stripped so that a string() result of "mix\n" compares equal to "mix".
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace abilitytest
