// The work-state converters against an independent python encoding of the
// 11704-byte answer, and the widening of the old forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConvertWorkState.h"
#include "testsupport.h"

using namespace zcfg;

TEST(WorkStateForms, PythonEncodedNewestForm)
{
    // Without python3 a run under CI=true fails, and elsewhere the test is skipped.
    if (!halvex::test::HasProgram("python3")) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true")
            FAIL() << "python3 is required under CI";
        GTEST_SKIP() << "python3 is not installed";
    }
    // Builds the answer with big-endian struct packing apart from the converter and prints it as
    // hex.
    const char* script = R"(
import socket, struct, sys
buf = bytearray(11704)
struct.pack_into('>I', buf, 0, 0x11223344)
for i in range(33):
    struct.pack_into('>III', buf, 4 + 12 * i, i, 1000 + i, 0xFFFF0000 + i)
for e in range(64):
    base = 400 + 172 * e
    buf[base:base + 4] = bytes([e, e + 1, e + 2, e + 3])
    struct.pack_into('>II', buf, base + 4, 0xA0000000 + e, 0xB0000000 + e)
    for k in range(6):
        a = base + 12 + 24 * k
        buf[a:a + 4] = bytes([1, 2, 3, k])
        if e == 5 and k == 2:
            buf[a + 4:a + 20] = socket.inet_pton(socket.AF_INET6, '2001:db8::5')
        buf[a + 20:a + 24] = b'\xff\xff\xff\xff'   # not converted
    struct.pack_into('>I', buf, base + 156, 0xC0000000 + e)
    buf[base + 160] = 0x80 + e
buf[11408:11568] = bytes(i % 256 for i in range(160))
buf[11568:11664] = bytes(255 - i for i in range(96))
struct.pack_into('>I', buf, 11664, 0xDEADBEEF)
buf[11668] = 0xFE            # flag 0 clear, flag 1 set, the rest ignored
buf[11669:] = b'\xee' * 35   # not converted
sys.stdout.write(buf.hex())
)";
    const auto run = halvex::test::RunCommand({"python3", "-c", script});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.output.size(), 2 * kWorkStateNewSize);
    std::vector<uint8_t> answer(kWorkStateNewSize);
    // Each pair of hex digits is parsed in base 16 into one byte.
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = uint8_t(std::stoi(run.output.substr(2 * i, 2), nullptr, 16));

    auto ws = std::make_unique<ZXR_DVR_WORK_STATE>();
    // The 0xEE fill makes bytes the converter leaves unwritten visible in the checks of the zero
    // tail below.
    std::memset(ws.get(), 0xEE, sizeof *ws);
    ASSERT_EQ(ConvertWorkState11704(answer.data(), ws.get(), 1), 0);
    EXPECT_EQ(ws->dwStatus, 0x11223344u);
    // Item 32, value 2 is 0xFFFF0000 + 32, which is 0xFFFF0020.
    EXPECT_EQ(ws->struItems[32].dwValue[2], 0xFFFF0020u);
    const ZXR_WORK_STATE_ENTRY& e5 = ws->struEntries[5];
    // State byte 3 of entry e is e + 3, so 8 for entry 5.
    EXPECT_EQ(e5.byState[3], 8);
    EXPECT_EQ(e5.dwValue1, 0xA0000005u);
    EXPECT_EQ(e5.dwValue2, 0xB0000005u);
    // The bytes 1, 2, 3, 3 of address 3 read back in reverse order.
    EXPECT_STREQ(e5.struAddr[3].sAddrV4, "3.3.2.1");
    EXPECT_STREQ(e5.struAddr[2].sAddrV6, "2001:db8::5");
    // Address 1 of entry 5 has an all-zero IPv6 field, which is written as "::".
    EXPECT_STREQ(e5.struAddr[1].sAddrV6, "::");
    EXPECT_EQ(e5.dwValue3, 0xC0000005u);
    EXPECT_EQ(e5.byLast, 0x85);
    // Table C byte 159 is 159 % 256; table D byte 95 is 255 - 95 = 160.
    EXPECT_EQ(ws->byTableC[159], 159);
    EXPECT_EQ(ws->byTableD[95], 160);
    EXPECT_EQ(ws->dwFinal, 0xDEADBEEFu);
    // 0xFE has bit 0 clear and bit 1 set.
    EXPECT_EQ(ws->byFlag[0], 0);
    EXPECT_EQ(ws->byFlag[1], 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(ws.get());
    // Bytes from 57750 to the end must be zeroed over the 0xEE fill.
    for (size_t i = 57750; i < sizeof *ws; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    for (size_t i = 881; i < 892; ++i)
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(&e5)[i], 0) << i;
}

TEST(WorkStateForms, OldFormsWidenWithEmptyIpv6AndFlags255)
{
    // The 700-byte form: table A cut to 8 items, the rest moved up.
    std::vector<uint8_t> answer(kWorkState700Size, 0);
    answer[3] = 7;                       // status
    answer[4 + 7 * 12 + 3] = 0x77;       // item 7, first value
    answer[100] = 0xAB;                  // entry 0, first state byte
    const uint8_t ip[4] = {1, 2, 3, 4};
    std::memcpy(answer.data() + 100 + 12, ip, 4);
    answer[676] = 0xCC;                  // table C
    answer[699] = 0x99;                  // final word
    // The intermediate buffer is filled with 0xEE, so the second step must get every byte it reads
    // from the first one.
    uint8_t intermediate[kWorkStateIntermediateSize];
    std::memset(intermediate, 0xEE, sizeof intermediate);
    ASSERT_EQ(ConvertWorkState700(answer.data(), intermediate, 1), 0);
    auto ws = std::make_unique<ZXR_DVR_WORK_STATE>();
    ASSERT_EQ(ConvertWorkStateTo57760(intermediate, ws.get(), 1), 0);
    EXPECT_EQ(ws->dwStatus, 7u);
    EXPECT_EQ(ws->struItems[7].dwValue[0], 0x77u);
    // Item 8 lies past the 8 items the 700-byte form keeps, so its value is 0.
    EXPECT_EQ(ws->struItems[8].dwValue[0], 0u);
    EXPECT_EQ(ws->struEntries[0].byState[0], 0xAB);
    EXPECT_STREQ(ws->struEntries[0].struAddr[0].sAddrV4, "4.3.2.1");
    EXPECT_STREQ(ws->struEntries[0].struAddr[1].sAddrV4, "0.0.0.0");
    EXPECT_STREQ(ws->struEntries[0].struAddr[0].sAddrV6, "");
    EXPECT_EQ(ws->byTableC[0], 0xCC);
    EXPECT_EQ(ws->dwFinal, 0x99u);
    // The old form has no flags, so both of them read 255.
    EXPECT_EQ(ws->byFlag[0], 255);
    EXPECT_EQ(ws->byFlag[1], 255);
}
