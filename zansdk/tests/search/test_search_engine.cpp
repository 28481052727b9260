// Record-file and log searches at engine level against the simulated
// device: one table row per command kind with the request bytes the device
// received and the record one stored item becomes; the result forms chosen
// by the caller's length; the text cuts; a silent link; the push-mode
// connect-back on a connection the test opens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/search_service.h"
#include "globalctrl/GlobalCtrl.h"
#include "login/UserCtrl.h"
#include "query/NetSearch.h"
#include "testsupport.h"

namespace {

using devsim::SearchPlan;
using devsim::SearchStep;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Reads a big-endian word, the byte order of request bytes the device receives.
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// Reads a big-endian 16-bit value, such as the session index in push requests.
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// Writes v big-endian at byte at. Item bytes the simulated device stores are built this way.
void PutBe32(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}
// Writes v in host order. Caller condition blocks and result records use host order, as Host32
// reads them.
void PutHost32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
uint32_t Host32(const Bytes& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Copies text without a terminator, so it relies on the zeroed buffers Sized makes.
void PutText(Bytes& b, size_t at, const std::string& text) { std::memcpy(b.data() + at, text.data(), text.size()); }
// Reads up to the first zero byte, so a text that fills its field to the end of the buffer would
// read past it.
std::string Text(const Bytes& b, size_t at) { return std::string(reinterpret_cast<const char*>(b.data() + at)); }
// 86400 seconds after the epoch: 2 January 1970, 00:00:00 UTC.
constexpr uint32_t kDay2 = 86400;
// Checks six host words from at onward (year, month, day, hour, minute, second, 24 bytes in all)
// against the broken-down form of kDay2.
void ExpectDay2(const Bytes& r, size_t at, const char* what)
{
    const uint32_t want[6] = {1970, 1, 2, 0, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Host32(r, at + 4 * i), want[i]) << what << " field " << i;
}

// Returns the code the engine last stored; it is 0 if nothing was stored.
uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

// One command kind: its module type, the caller's condition block and the request length the
// device must receive with an optional check of it. It also holds the item bytes the device stores
// and the caller length SearchNext is given, which chooses the result form, plus the check of that
// result.
struct Row {
    const char* name;
    uint32_t command;
    int type;
    Bytes condition;
    size_t requestLength;
    std::function<void(const Bytes&)> checkRequest;
    Bytes item;
    uint32_t resultLength;
    std::function<void(const Bytes&)> checkResult;
};

Bytes Sized(size_t n) { return Bytes(n, 0); }

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    {   // 0x30100: type 7 with no sub-type is asked for as 9.
        Bytes c = Sized(148);
        // Word 0 is 3, the type word 4 is 7 and the sub-type word 12 is 0. The request keeps word
        // 0 at 0, writes the type at 4 as 9, moves the text at 16 to 12 and moves the twelve words
        // at 36 to 32, all in big-endian.
        PutHost32(c, 0, 3);
        PutHost32(c, 4, 7);
        PutHost32(c, 12, 0);
        PutText(c, 16, "raw-20-bytes-field!");
        for (int i = 0; i < 12; ++i)
            PutHost32(c, 36 + 4 * i, 100 + i);
        // The 44-byte item has a name at 0, start and end seconds at 32 and 36, and a word at 40.
        // The 152-byte result puts the times broken down at 100 and 124 and the word at 148.
        Bytes w = Sized(44);
        PutText(w, 0, "rec-0001.mp4");
        PutBe32(w, 32, kDay2);
        PutBe32(w, 36, kDay2);
        PutBe32(w, 40, 0x1234);
        rows.push_back({"0x30100", 0x30100, 0, c, 80,
                        [](const Bytes& o) {
                            EXPECT_EQ(Be32(&o[0]), 3u);
                            EXPECT_EQ(Be32(&o[4]), 9u);
                            EXPECT_EQ(Be32(&o[8]), 0u);
                            EXPECT_EQ(Text(o, 12), "raw-20-bytes-field!");
                            EXPECT_EQ(Be32(&o[32]), 100u);
                            EXPECT_EQ(Be32(&o[76]), 111u);
                        },
                        w, 152, [](const Bytes& r) {
                            EXPECT_EQ(Text(r, 0), "rec-0001.mp4");
                            ExpectDay2(r, 100, "start");
                            ExpectDay2(r, 124, "end");
                            EXPECT_EQ(Host32(r, 148), 0x1234u);
                        }});
    }
    {   // 0x30D06 and 0x30D21: 36 bytes copied and one word.
        Bytes w = Sized(40);
        PutText(w, 0, "thirty-six bytes copied as they are");
        PutBe32(w, 36, 77);
        auto result = [](const Bytes& r) {
            EXPECT_EQ(Text(r, 0), "thirty-six bytes copied as they are");
            EXPECT_EQ(Host32(r, 36), 77u);
        };
        // With sub-type 1 the type 7 is sent unchanged.
        Bytes c = Sized(148);
        PutHost32(c, 4, 7);
        PutHost32(c, 12, 1);   // a sub-type: 7 stays
        rows.push_back({"0x30D06", 0x30D06, 0, c, 80, [](const Bytes& o) { EXPECT_EQ(Be32(&o[4]), 7u); }, w, 40,
                        result});
        // 0x30D21 takes exactly 24 bytes and sends them verbatim, so the request must equal the
        // condition.
        Bytes raw = Sized(24);
        PutText(raw, 0, "24 bytes as they come");
        rows.push_back({"0x30D21", 0x30D21, 0, raw, 24,
                        [raw](const Bytes& o) { EXPECT_EQ(o, raw); }, w, 40, result});
    }
    {   // 0x90413, search type 0: cells to bits; result bits to cells.
        // Condition cells 180+i hold one byte per flag and become bit i%8 of request byte 80+i/8.
        // Cell 0 gives 0x01 at 80, cell 10 gives 0x04 at 81 and cell 63 gives 0x80 at 87. The byte
        // at 52 lands at 14.
        Bytes c = Sized(480);
        c[0] = 0;   // type 0 (host u16)
        c[2] = 5;
        c[52] = 0x42;
        c[180] = 1;
        c[180 + 10] = 1;
        c[180 + 63] = 1;
        Bytes w = Sized(256);
        w[3] = 5;
        PutBe32(w, 4, kDay2);
        PutBe32(w, 8, kDay2);
        // Result bits go back to cells from 52: 0x05 has bits 0 and 2 set, so the cells read 1, 0,
        // 1.
        w[12] = 0x05;
        PutBe32(w, 56, 4242);
        rows.push_back({"0x90413", 0x90413, 0, c, 336,
                        [](const Bytes& o) {
                            EXPECT_EQ(Be16(&o[0]), 0u);
                            EXPECT_EQ(Be16(&o[2]), 5u);
                            EXPECT_EQ(o[14], 0x42);
                            EXPECT_EQ(o[80], 0x01);
                            EXPECT_EQ(o[81], 0x04);
                            EXPECT_EQ(o[87], 0x80);
                        },
                        w, 456, [](const Bytes& r) {
                            EXPECT_EQ(r[2], 5);
                            ExpectDay2(r, 4, "start");
                            ExpectDay2(r, 28, "end");
                            EXPECT_EQ(r[52], 1);
                            EXPECT_EQ(r[53], 0);
                            EXPECT_EQ(r[54], 1);
                            EXPECT_EQ(Host32(r, 152), 4242u);
                        }});
    }
    {   // 0x111040: 88 bytes; text and raw word in the result.
        Bytes c = Sized(148);
        // The type word 7 with no sub-type goes out as 9. The four raw bytes at 84 are copied as
        // they are, not byte-swapped.
        PutHost32(c, 4, 7);
        PutText(c, 84, "RAW!");
        Bytes w = Sized(80);
        PutText(w, 0, "file-b");
        PutBe32(w, 40, 5);
        PutText(w, 44, "camera one");
        PutText(w, 76, "WXYZ");
        rows.push_back({"0x111040", 0x111040, 0, c, 88,
                        [](const Bytes& o) {
                            EXPECT_EQ(Be32(&o[4]), 9u);
                            EXPECT_EQ(std::string(o.begin() + 84, o.end()), "RAW!");
                        },
                        w, 188, [](const Bytes& r) {
                            EXPECT_EQ(Text(r, 0), "file-b");
                            EXPECT_EQ(Host32(r, 148), 5u);
                            EXPECT_EQ(Text(r, 152), "camera one");
                            EXPECT_EQ(std::string(r.begin() + 184, r.end()), "WXYZ");
                        }});
    }
    {   // 0x1110F0: the address pair in wire form and a port.
        Bytes c = Sized(156);
        // The dotted address becomes four bytes at 0 to 3 of the 36-byte request, and the port
        // goes big-endian at 24.
        PutText(c, 0, "10.1.2.3");
        c[144] = 0x40;   // host u16 0x1F40 = 8000
        c[145] = 0x1F;
        Bytes w = Sized(148);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = uint8_t(i);
        rows.push_back({"0x1110F0", 0x1110F0, 0, c, 36,
                        [](const Bytes& o) {
                            EXPECT_EQ(o[0], 10);
                            EXPECT_EQ(o[3], 3);
                            EXPECT_EQ(Be16(&o[24]), 8000u);
                        },
                        w, 128, [w](const Bytes& r) { EXPECT_EQ(r, Bytes(w.begin(), w.begin() + 128)); }});
    }
    {   // 0x111148: the record-file list entry.
        // The 140-byte request starts with its own length. The condition word at 4 follows, and
        // bytes 8 and 9 pass unchanged.
        Bytes c = Sized(140);
        PutHost32(c, 4, 21);
        c[8] = 1;
        c[9] = 2;
        Bytes w = Sized(144);
        PutText(w, 0, "entry.dat");
        // The seconds at 64 come out broken down at 64, and the word at 68 moves to 88.
        PutBe32(w, 64, kDay2);
        PutBe32(w, 68, 99);
        rows.push_back({"0x111148", 0x111148, 0, c, 140,
                        [](const Bytes& o) {
                            EXPECT_EQ(Be32(&o[0]), 140u);
                            EXPECT_EQ(Be32(&o[4]), 21u);
                            EXPECT_EQ(o[8], 1);
                            EXPECT_EQ(o[9], 2);
                        },
                        w, 132, [](const Bytes& r) {
                            EXPECT_EQ(Text(r, 0), "entry.dat");
                            ExpectDay2(r, 64, "time");
                            EXPECT_EQ(Host32(r, 88), 99u);
                        }});
    }
    {   // 0x111158.
        // As with 0x111148, the request's first word is its own length, 136.
        Bytes c = Sized(136);
        PutHost32(c, 4, 8);
        Bytes w = Sized(148);
        PutText(w, 0, "forty");
        PutBe32(w, 40, kDay2);
        PutText(w, 44, "block of sixty-four");
        rows.push_back({"0x111158", 0x111158, 0, c, 136,
                        [](const Bytes& o) {
                            EXPECT_EQ(Be32(&o[0]), 136u);
                            EXPECT_EQ(Be32(&o[4]), 8u);
                        },
                        w, 128, [](const Bytes& r) {
                            EXPECT_EQ(Text(r, 0), "forty");
                            ExpectDay2(r, 40, "time");
                            EXPECT_EQ(Text(r, 64), "block of sixty-four");
                        }});
    }
    {   // The face kinds: sizes only (their blocks are converted by shared code).
        Bytes w176 = Sized(176);
        PutBe32(w176, 4, 31);
        // The 176-byte item becomes a 156-byte result, with word 4 kept.
        rows.push_back({"0x115004", 0x115004, 0, Sized(140), 140, nullptr, w176, 156,
                        [](const Bytes& r) { EXPECT_EQ(Host32(r, 4), 31u); }});
        // The face records begin with their size; 0x11500A sends its 64-byte condition as is, and
        // 0x11500B cuts 124 to 120.
        Bytes w = Sized(6196);
        PutBe32(w, 0, 6196);
        PutBe32(w, 4, 3);
        PutText(w, 52, "PIC");
        auto face = [](const Bytes& r) {
            EXPECT_EQ(Host32(r, 0), 6196u);
            EXPECT_EQ(Text(r, 52), "PIC");
        };
        rows.push_back({"0x11500A", 0x11500A, 0, Sized(64), 64, nullptr, w, 6196, face});
        rows.push_back({"0x11500B", 0x11500B, 0, Sized(124), 120, nullptr, w, 6196, face});
    }
    {   // 0x116003.
        // The 368-byte condition shrinks to 244 bytes, each field moving back 124: text 152 to 28,
        // text 216 to 92, word 264 to 140.
        Bytes c = Sized(368);
        PutText(c, 152, "channel name");
        PutText(c, 216, "serial-xyz");
        PutHost32(c, 264, 17);
        // The item's word at 56 and text at 60 come out at 148 and 152, and the raw tail at 100 at
        // 192.
        Bytes w = Sized(104);
        PutText(w, 0, "clip");
        PutBe32(w, 48, kDay2);
        PutBe32(w, 52, kDay2);
        PutBe32(w, 56, 12);
        PutText(w, 60, "note");
        PutText(w, 100, "LAST");
        rows.push_back({"0x116003", 0x116003, 0, c, 244,
                        [](const Bytes& o) {
                            EXPECT_EQ(Text(o, 28), "channel name");
                            EXPECT_EQ(Text(o, 92), "serial-xyz");
                            EXPECT_EQ(Be32(&o[140]), 17u);
                        },
                        w, 196, [](const Bytes& r) {
                            EXPECT_EQ(Text(r, 0), "clip");
                            ExpectDay2(r, 100, "start");
                            EXPECT_EQ(Host32(r, 148), 12u);
                            EXPECT_EQ(Text(r, 152), "note");
                            EXPECT_EQ(std::string(r.begin() + 192, r.end()), "LAST");
                        }});
    }
    // Log kinds.
    Bytes logCond = Sized(112);
    for (int i = 0; i < 14; ++i)
        PutHost32(logCond, 4 * i, 1 + i);
    auto defaultRequest = [](const Bytes& o) {
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(Be32(&o[4 * i]), uint32_t(1 + i)) << i;
    };
    // The common log head: seconds, two words and a user name at 12. The short 0x30E00 result puts
    // them at 0 (broken down), 24, 28 and 32.
    auto logHead = [](Bytes& w) {
        PutBe32(w, 0, kDay2);
        PutBe32(w, 4, 2);
        PutBe32(w, 8, 0x51);
        PutText(w, 12, "admin");
    };
    {
        Bytes w = Sized(68);
        logHead(w);
        w[44] = 10;
        w[45] = 0;
        w[46] = 0;
        w[47] = 9;
        PutBe32(w, 48, 1);
        PutBe32(w, 64, 5);
        // The caller's length chooses the form. With 100 the words at 48 and 64 land at 80 and 96;
        // with 12072 they land at 208 and 224.
        rows.push_back({"0x30E00 short", 0x30E00, 1, logCond, 56, defaultRequest, w, 100, [](const Bytes& r) {
                            ExpectDay2(r, 0, "time");
                            EXPECT_EQ(Host32(r, 24), 2u);
                            EXPECT_EQ(Host32(r, 28), 0x51u);
                            EXPECT_EQ(Text(r, 32), "admin");
                            EXPECT_EQ(Text(r, 64), "10.0.0.9");
                            EXPECT_EQ(Host32(r, 80), 1u);
                            EXPECT_EQ(Host32(r, 96), 5u);
                        }});
        rows.push_back({"0x30E00 long", 0x30E00, 1, logCond, 56, nullptr, w, 12072, [](const Bytes& r) {
                            EXPECT_EQ(Text(r, 64), "10.0.0.9");
                            EXPECT_EQ(Host32(r, 208), 1u);
                            EXPECT_EQ(Host32(r, 224), 5u);
                        }});
    }
    {
        Bytes w = Sized(4492);
        logHead(w);
        PutBe32(w, 68, kDay2);
        PutBe32(w, 72, 7);
        PutBe32(w, 76, 8);
        // In the 312-byte form the word at 76 comes before the word at 72 (48 and 52), and the
        // second time at 68 goes to 24.
        rows.push_back({"0x111000 short", 0x111000, 1, logCond, 56, defaultRequest, w, 312, [](const Bytes& r) {
                            ExpectDay2(r, 0, "time");
                            ExpectDay2(r, 24, "second time");
                            EXPECT_EQ(Host32(r, 48), 8u);
                            EXPECT_EQ(Host32(r, 52), 7u);
                        }});
        // The text length word at 88 says 4000, so 4000 bytes from 92 fill the long record's text
        // at 232 and its length is copied to 228.
        Bytes w4000 = w;
        PutBe32(w4000, 88, 4000);
        std::memset(w4000.data() + 92, 'a', 4000);
        rows.push_back({"0x111000 long, text 4000", 0x111000, 1, logCond, 56, nullptr, w4000, 12072,
                        [](const Bytes& r) {
                            EXPECT_EQ(Host32(r, 228), 4000u);
                            EXPECT_EQ(Text(r, 232), std::string(4000, 'a'));
                        }});
        // A length of 5000 is still reported, but no text is copied.
        Bytes w5000 = w4000;
        PutBe32(w5000, 88, 5000);
        rows.push_back({"0x111000 long, text 5000", 0x111000, 1, logCond, 56, nullptr, w5000, 12072,
                        [](const Bytes& r) {
                            EXPECT_EQ(Host32(r, 228), 5000u);
                            EXPECT_EQ(Text(r, 232), "");
                        }});
    }
    {   // 0x111001: words 0 and 1 become 4 and 162; an item longer than
        // 11932 bytes keeps 11932.
        Bytes w = Sized(12000);
        // The item's text claims 20000 bytes but the item is cut to 11932. That leaves 11932 - 92
        // = 11840 text bytes, exactly 12072 - 232.
        logHead(w);
        PutBe32(w, 88, 20000);
        std::memset(w.data() + 92, 'b', 12000 - 92);
        rows.push_back({"0x111001", 0x111001, 1, logCond, 56,
                        [](const Bytes& o) {
                            EXPECT_EQ(Be32(&o[0]), 4u);
                            EXPECT_EQ(Be32(&o[4]), 162u);
                            EXPECT_EQ(Be32(&o[8]), 3u);
                        },
                        w, 12072, [](const Bytes& r) {
                            // 11840 text bytes fill the record to its end.
                            EXPECT_EQ(std::count(r.begin() + 232, r.end(), 'b'), 11840);
                        }});
    }
    {   // 0x111002: 112 bytes.
        Bytes c = Sized(112);
        PutHost32(c, 0, 1);
        PutHost32(c, 8, 55);
        PutText(c, 56, "fifty-six raw");
        Bytes w = Sized(4492);
        logHead(w);
        PutBe32(w, 72, 3);
        PutBe32(w, 88, 10);
        PutText(w, 92, "0123456789 and tail");
        // All 112 condition bytes are sent. Word 8 (55) moves to 64 and the text at 56 moves to 8.
        rows.push_back({"0x111002", 0x111002, 1, c, 112,
                        [](const Bytes& o) {
                            EXPECT_EQ(Be32(&o[0]), 1u);
                            EXPECT_EQ(Text(o, 8), "fifty-six raw");
                            EXPECT_EQ(Be32(&o[64]), 55u);
                        },
                        w, 12072, [](const Bytes& r) {
                            EXPECT_EQ(Host32(r, 212), 3u);   // a device of another version: no channel fix
                            EXPECT_EQ(Text(r, 232), "0123456789 and tail");   // n + 55 bytes
                        }});
    }
    {   // 0x111003.
        Bytes c = Sized(60);
        // The host u16 type 2 goes out as big-endian 16 bits at 0, and the host word at 4 goes out
        // at 4 in a 60-byte request.
        c[0] = 2;
        PutHost32(c, 4, 6);
        Bytes w = Sized(4500);
        PutBe32(w, 0, 2024);
        PutText(w, 24, "who");
        w[80] = 0;
        w[81] = 9;
        PutBe32(w, 96, 5);
        PutText(w, 100, "hello");
        // The 4500-byte item fills a 12060-byte record: word 0 and the text at 24 keep their
        // places, byte 81 goes to 200, word 96 to 216 and text 100 to 220.
        rows.push_back({"0x111003", 0x111003, 1, c, 60,
                        [](const Bytes& o) {
                            EXPECT_EQ(Be16(&o[0]), 2u);
                            EXPECT_EQ(Be32(&o[4]), 6u);
                        },
                        w, 12060, [](const Bytes& r) {
                            EXPECT_EQ(Host32(r, 0), 2024u);
                            EXPECT_EQ(Text(r, 24), "who");
                            EXPECT_EQ(r[200], 9);
                            EXPECT_EQ(Host32(r, 216), 5u);
                            EXPECT_EQ(Text(r, 220), "hello");
                        }});
    }
    {   // 0x11500C and 0x11501F: records whose first word is their size.
        Bytes w = Sized(328);
        PutBe32(w, 0, 328);
        // Together 0x03E8 is 1000, which comes out as the float 1.0 at result offset 4. The word
        // at 244 moves to 364, 120 further on.
        w[4] = 0x03;   // 1000 thousandths
        w[5] = 0xE8;
        PutBe32(w, 8, 44);
        PutBe32(w, 244, 45);
        rows.push_back({"0x11500C", 0x11500C, 1, Sized(64), 64, nullptr, w, 448, [](const Bytes& r) {
                            // The result's size word is rewritten to the record size of 448.
                            EXPECT_EQ(Host32(r, 0), 448u);
                            float f;
                            std::memcpy(&f, &r[4], 4);
                            EXPECT_FLOAT_EQ(f, 1.0f);
                            EXPECT_EQ(Host32(r, 8), 44u);
                            EXPECT_EQ(Host32(r, 364), 45u);
                        }});
        // A size word of 327 does not match the 328 bytes, so the whole 448-byte record comes back
        // zero.
        Bytes bad = w;
        PutBe32(bad, 0, 327);
        rows.push_back({"0x11500C wrong size word: zeroed", 0x11500C, 1, Sized(64), 64, nullptr, bad, 448,
                        [](const Bytes& r) { EXPECT_EQ(r, Bytes(448, 0)); }});
        Bytes c = Sized(16);
        // Only the first word of the 16-byte condition is sent; the other 12 request bytes are
        // zero.
        PutHost32(c, 0, 0xABCD);
        Bytes f = Sized(128);
        PutBe32(f, 0, 128);
        PutBe32(f, 4, 6);
        PutText(f, 12, "ninety-six");
        rows.push_back({"0x11501F", 0x11501F, 1, c, 16,
                        [](const Bytes& o) {
                            EXPECT_EQ(Be32(&o[0]), 0xABCDu);
                            EXPECT_EQ(Bytes(o.begin() + 4, o.end()), Bytes(12, 0));
                        },
                        f, 128, [](const Bytes& r) {
                            EXPECT_EQ(Host32(r, 0), 128u);
                            EXPECT_EQ(Host32(r, 4), 6u);
                            EXPECT_EQ(Text(r, 12), "ninety-six");
                        }});
    }
    return rows;
}

// Logs in to a simulated device and starts both search modules (0 for record files, 1 for logs),
// so each test starts searches against a ready device.
class SearchEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZAN_Init());
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        engine->Init(0);
        engine->Init(1);
    }
    void TearDown() override
    {
        // Puts back the test hooks for the receive bound and the push sender so later tests see
        // the defaults.
        SetSearchRecvTimeoutForTest(0, 0);
        SetSearchPushSenderForTest(nullptr);
        // Releases any gate in a plan so the simulated searches can end before the logout and
        // stop.
        service.Release();
        ZAN_Logout(user);
        ZAN_Cleanup();
        device.Stop();
    }

    int Start(uint32_t command, int type, const Bytes& condition)
    {
        // Wraps the command and condition in the start parameters. It returns -1 when the engine
        // refuses.
        SearchStartParam param = {0, command, 0, condition.data(), uint32_t(condition.size())};
        int handle = -1;
        if (engine->StartSearch(user, type, &handle, &param) != 0)
            return -1;
        return handle;
    }
    // Whether the user's device works in push mode (connects back itself).
    void SetPush(bool on)
    {
        // Reads, changes and writes back the whole device record, so only pushFlag changes.
        UserDeviceInfo info = {};
        ASSERT_EQ(GetUserCtrl()->GetDeviceInfo(user, &info), 0);
        info.pushFlag = on ? 1 : 0;
        ASSERT_EQ(GetUserCtrl()->SetDeviceInfo(user, &info), 0);
    }
    // Polls with `length` until a status other than 1002, within a bound.
    int Next(int handle, int type, Bytes* out, uint32_t length)
    {
        // Fills with 0xEE so a byte the engine did not write differs from the zeros in the items.
        out->assign(length, 0xEE);
        int status = 0;
        // Status 1002 means nothing is ready yet. After 500 polls the last status is returned, and
        // a failed call returns -1.
        for (int i = 0; i < 500; ++i) {
            status = 0;
            if (engine->SearchNext(handle, type, out->data(), length, &status) != 0)
                return -1;
            if (status != 1002)
                break;
        }
        return status;
    }

    CNetSearchEngine* engine = GetNetSearchEngine();
    devsim::Device device;
    devsim::SearchService service{device};
    int user = -1;
};

TEST_F(SearchEngine, EveryKindRequestAndItem)
{
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        SearchPlan plan;
        // One item, then the end of the search, so the second poll must give 1003.
        plan.steps = {SearchStep::Items(1, row.item), SearchStep::End()};
        service.SetPlan(row.command, plan);
        // Requests pile up across rows, so only the one added by this start is checked.
        const size_t before = service.Requests(row.command).size();
        const int handle = Start(row.command, row.type, row.condition);
        ASSERT_GE(handle, 0) << LastError();
        const auto requests = service.Requests(row.command);
        ASSERT_EQ(requests.size(), before + 1);
        ASSERT_EQ(requests.back().size(), row.requestLength);
        if (row.checkRequest)
            row.checkRequest(requests.back());
        Bytes result;
        // 1000 hands out one item in the form the caller's length chose.
        ASSERT_EQ(Next(handle, row.type, &result, row.resultLength), 1000);
        row.checkResult(result);
        EXPECT_EQ(Next(handle, row.type, &result, row.resultLength), 1003);
        EXPECT_EQ(engine->StopSearch(handle, row.type), 0);
        // Starts the module again so the next row finds it ready.
        engine->Init(row.type);
    }
}

// The log kinds 0x30E00 and 0x111000 hand out nothing for another length
// and keep the item for the next call.
TEST_F(SearchEngine, OtherLengthHandsOutNothingAndKeepsTheItem)
{
    Bytes w(68, 0);
    PutBe32(w, 4, 2);
    SearchPlan plan;
    plan.steps = {SearchStep::Items(1, w), SearchStep::End()};
    service.SetPlan(0x30E00, plan);
    // 56 zero bytes form a valid log condition for 0x30E00.
    const int handle = Start(0x30E00, 1, Bytes(56, 0));
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(halvex::test::WaitUntil([&] {
        // Length 200 matches neither log form (100 or 12072), so the call succeeds but writes
        // nothing and leaves the status at -7. Polling continues until the device's search runs.
        Bytes probe(200, 0xEE);
        int status = -7;
        EXPECT_EQ(engine->SearchNext(handle, 1, probe.data(), 200, &status), 0);
        EXPECT_EQ(status, -7);
        EXPECT_EQ(probe, Bytes(200, 0xEE));
        return service.Running() == 1;
    }, 5s));
    Bytes result;
    EXPECT_EQ(Next(handle, 1, &result, 100), 1000);
    // The kept item still comes out in the 100-byte form, with word 4 at 24.
    EXPECT_EQ(Host32(result, 24), 2u);
    EXPECT_EQ(engine->StopSearch(handle, 1), 0);
}

// Channel numbers of 0x111002 on a device of version 0x0300209C: fields
// above the device's counts are numbered from 33; the first is left alone
// for minor types 124 and 125.
TEST_F(SearchEngine, LogChannelFixByDeviceCounts)
{
    // Logs in again so the engine uses the version 0x0300209C read at login.
    ZAN_Logout(user);
    devsim::DeviceInfo info;
    info.version = 0x0300209C;
    device.SetDeviceInfo(info);
    user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
    ASSERT_GE(user, 0);
    UserDeviceInfo dev = {};
    ASSERT_EQ(GetUserCtrl()->GetDeviceInfo(user, &dev), 0);
    ASSERT_EQ(GetUserCtrl()->GetDeviceVersion(user), 0x0300209Cu);
    // For minor 1, channels+1 becomes 33 and alarm outputs+2 becomes 34, while an in-range alarm
    // input stays. For 124 the first field stays and the second is renumbered to 33. For 125 the
    // first field stays.
    struct Case {
        uint32_t minor;
        uint32_t fields[3];
        uint32_t want[3];
    } cases[] = {
        {1, {uint32_t(dev.channels) + 1, dev.alarmInputs, uint32_t(dev.alarmOutputs) + 2},
         {33, dev.alarmInputs, 34}},
        {124, {uint32_t(dev.channels) + 1, uint32_t(dev.alarmInputs) + 1, 0},
         {uint32_t(dev.channels) + 1, 33, 0}},
        {125, {uint32_t(dev.channels) + 3, 0, 0}, {uint32_t(dev.channels) + 3, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minor);
        Bytes w(4492, 0);
        PutBe32(w, 8, c.minor);
        // The item words at 72, 80 and 84 come out at 212, 220 and 224 of the long record.
        PutBe32(w, 72, c.fields[0]);
        PutBe32(w, 80, c.fields[1]);
        PutBe32(w, 84, c.fields[2]);
        SearchPlan plan;
        plan.steps = {SearchStep::Items(1, w), SearchStep::End()};
        service.SetPlan(0x111002, plan);
        const int handle = Start(0x111002, 1, Bytes(112, 0));
        ASSERT_GE(handle, 0);
        Bytes r;
        ASSERT_EQ(Next(handle, 1, &r, 12072), 1000);
        EXPECT_EQ(Host32(r, 212), c.want[0]);
        EXPECT_EQ(Host32(r, 220), c.want[1]);
        EXPECT_EQ(Host32(r, 224), c.want[2]);
        EXPECT_EQ(engine->StopSearch(handle, 1), 0);
        engine->Init(1);
    }
}

// A device that goes silent: after the limit of receive time-outs in a row
// the stored items are handed out, then 1004 (the log session at once).
TEST_F(SearchEngine, SilentLinkEndsIn1004)
{
    // Sets the receive bound to 50 and the limit of time-outs in a row to 4.
    SetSearchRecvTimeoutForTest(50, 4);
    for (int type = 0; type < 2; ++type) {
        SCOPED_TRACE(type);
        const uint32_t command = type == 0 ? 0x30100 : 0x30E00;
        SearchPlan plan;
        // The plan has no end step, so after its item the device stops sending.
        plan.steps = {SearchStep::Items(1, Bytes(type == 0 ? 44 : 68, 0))};
        service.SetPlan(command, plan);
        const int handle = Start(command, type, Bytes(type == 0 ? 148 : 56, 0));
        ASSERT_GE(handle, 0);
        Bytes r;
        ASSERT_EQ(Next(handle, type, &r, type == 0 ? 152 : 100), 1000);
        // The stored item came first; after the silence the search reports 1004.
        EXPECT_EQ(Next(handle, type, &r, type == 0 ? 152 : 100), 1004);
        EXPECT_EQ(engine->StopSearch(handle, type), 0);
        engine->Init(type);
    }
}

TEST_F(SearchEngine, Refusals)
{
    // A wrong length for an exact kind: 17, and the slot is free again.
    EXPECT_EQ(Start(0x30D21, 0, Bytes(23, 0)), -1);
    EXPECT_EQ(LastError(), 17u);
    // A kind the type does not know.
    EXPECT_EQ(Start(0x30E00, 0, Bytes(56, 0)), -1);
    EXPECT_EQ(LastError(), 41u);
    // A null condition is refused with 17, and type 2 is refused too.
    SearchStartParam param = {0, 0x30E00, 0, nullptr, 0};
    int handle = -1;
    EXPECT_EQ(engine->StartSearch(user, 1, &handle, &param), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(engine->StartSearch(user, 2, &handle, &param), -1);
    Bytes buffer(64);
    int status = 0;
    // Handle 512 names no search, so it is refused with 17.
    EXPECT_EQ(engine->SearchNext(512, 0, buffer.data(), 64, &status), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(engine->StopSearch(-1, 1), -1);
    EXPECT_EQ(LastError(), 17u);
    // Attaching a connection to handle 3, where no search started, gives 12.
    EXPECT_EQ(engine->Start3GSearch(user, 3, 0, -1), -1);
    EXPECT_EQ(LastError(), 12u);
    // A caller buffer shorter than the kind's record.
    SearchPlan plan;
    plan.steps = {SearchStep::Items(1, Bytes(44, 0)), SearchStep::End()};
    service.SetPlan(0x30100, plan);
    const int h = Start(0x30100, 0, Bytes(148, 0));
    ASSERT_GE(h, 0);
    // 64 bytes is below the 152-byte record of 0x30100, so the call is refused with 17.
    EXPECT_EQ(engine->SearchNext(h, 0, buffer.data(), 64, &status), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(engine->StopSearch(h, 0), 0);
}

// Push mode: the request asks the device to connect back with the session
// index; the connection the device opens (here: one the test opens) is
// attached only for the session's own user, then the search runs on it.
struct PushCapture {
    // Records every push request instead of sending it; Send returns 0 as if it went out.
    static inline std::vector<std::pair<uint32_t, Bytes>> sent;
    static int Send(int, uint32_t command, const void* body, uint32_t length)
    {
        const auto* p = static_cast<const uint8_t*>(body);
        sent.emplace_back(command, Bytes(p, p + length));
        return 0;
    }
};

TEST_F(SearchEngine, PushModeConnectBack)
{
    PushCapture::sent.clear();
    SetSearchPushSenderForTest(&PushCapture::Send);
    SetPush(true);
    const int handle = Start(0x30100, 0, Bytes(148, 0));
    engine->Init(0);   // every search holds one use of its module
    const int handle40 = Start(0x111040, 0, Bytes(148, 0));
    SetPush(false);
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_GE(handle40, 0) << LastError();
    // Both requests went through the push sender; the simulated service saw none.
    ASSERT_EQ(PushCapture::sent.size(), 2u);
    // The index follows the body (80 + 4), or replaces the first two bytes
    // of the last word for 0x111040 (88).
    EXPECT_EQ(PushCapture::sent[0].first, 0x30100u);
    ASSERT_EQ(PushCapture::sent[0].second.size(), 84u);
    // The 80-byte 0x30100 body grows to 84 with the index as big-endian 16 bits at 80. The 88-byte
    // 0x111040 body keeps its size, with the index at 84.
    EXPECT_EQ(Be16(&PushCapture::sent[0].second[80]), uint16_t(handle));
    ASSERT_EQ(PushCapture::sent[1].second.size(), 88u);
    EXPECT_EQ(Be16(&PushCapture::sent[1].second[84]), uint16_t(handle40));
    EXPECT_EQ(service.Requests(0x30100).size(), 0u);

    // The device's connection: a loopback pair the test opens.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int deviceEnd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(deviceEnd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int clientEnd = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(clientEnd, 0);

    Bytes r;
    int status = 0;
    r.assign(152, 0);
    // Before a connection is attached the search only waits (1002).
    EXPECT_EQ(engine->SearchNext(handle, 0, r.data(), 152, &status), 0);
    EXPECT_EQ(status, 1002);
    // Another user's attach on this session is refused, and only the owner's succeeds.
    EXPECT_EQ(engine->Start3GSearch(user + 1, handle, 0, clientEnd), -1);
    ASSERT_EQ(engine->Start3GSearch(user, handle, 0, clientEnd), 0) << LastError();
    Bytes w(44, 0);
    PutText(w, 0, "pushed");
    SearchPlan plan;
    plan.steps = {SearchStep::Items(1, w), SearchStep::End()};
    plan.dropAfter = true;
    // The device plays its plan on its own end while the test polls.
    std::thread play([&] { service.Play(deviceEnd, plan); });
    EXPECT_EQ(Next(handle, 0, &r, 152), 1000);
    EXPECT_EQ(Text(r, 0), "pushed");
    EXPECT_EQ(Next(handle, 0, &r, 152), 1003);
    // Joins before closing, so the player never writes to a closed descriptor.
    play.join();
    close(deviceEnd);
    EXPECT_EQ(engine->StopSearch(handle, 0), 0);
    EXPECT_EQ(engine->StopSearch(handle40, 0), 0);
}

// The push request goes out while the search is still being started: the
// slot is taken but not yet handed out. A call naming that slot then (a
// stale handle, a device answering too early) is refused as out of order,
// as every other module refuses it.
struct EarlyCall {
    // Static state lets the sender callback, which has no user pointer, call the engine and keep
    // what it saw.
    static inline CNetSearchEngine* engine = nullptr;
    static inline int user = -1;
    static inline int nextRc = 0;
    static inline uint32_t nextError = 0;
    static inline int attachRc = 0;
    static inline uint32_t attachError = 0;
    static int Send(int, uint32_t, const void* body, uint32_t length)
    {
        // Reads the index where the 0x30100 body carries it, four bytes before the end (80 of 84).
        const int handle = Be16(static_cast<const uint8_t*>(body) + length - 4);
        Bytes r(152);
        int status = 0;
        // Clears the error first so each recorded code comes from the call that follows.
        GetGlobalCtrl()->SetLastError(0);
        nextRc = engine->SearchNext(handle, 0, r.data(), 152, &status);
        nextError = LastError();
        GetGlobalCtrl()->SetLastError(0);
        attachRc = engine->Start3GSearch(user, handle, 0, -1);
        attachError = LastError();
        return 0;
    }
};

TEST_F(SearchEngine, CallsOnASearchStillStartingAreRefused)
{
    EarlyCall::engine = engine;
    EarlyCall::user = user;
    SetSearchPushSenderForTest(&EarlyCall::Send);
    SetPush(true);
    const int handle = Start(0x30100, 0, Bytes(148, 0));
    SetPush(false);
    ASSERT_GE(handle, 0) << LastError();

    // Both calls made while the start was still running are refused as out of order.
    EXPECT_EQ(EarlyCall::nextRc, -1);
    EXPECT_EQ(EarlyCall::nextError, uint32_t(ZAN_ERR_ORDER));
    EXPECT_EQ(EarlyCall::attachRc, -1);
    EXPECT_EQ(EarlyCall::attachError, uint32_t(ZAN_ERR_ORDER));
    // Handed out, the same search answers: still waiting for its device.
    Bytes r(152);
    int status = 0;
    EXPECT_EQ(engine->SearchNext(handle, 0, r.data(), 152, &status), 0);
    EXPECT_EQ(status, 1002);
    EXPECT_EQ(engine->StopSearch(handle, 0), 0);
}

} // namespace

namespace {

// Builds a follow-up: length word, type, an optional count, then items. lengthField replaces the
// length word. For example, Packet(27, 3, 44 bytes) is 12+44 = 56 bytes with 56 in its length
// word.
Bytes Packet(uint32_t type, std::optional<uint32_t> count, const Bytes& items, std::optional<uint32_t> lengthField = {})
{
    Bytes p(8 + (count ? 4 : 0));
    PutBe32(p, 4, type);
    if (count)
        PutBe32(p, 8, *count);
    p.insert(p.end(), items.begin(), items.end());
    PutBe32(p, 0, lengthField.value_or(uint32_t(p.size())));
    return p;
}

// Malformed follow-ups handed to the receive callback of a session with no
// link: each stores at most the items its bytes hold.
TEST(SearchFollowUps, MalformedPacketsStoreOnlyWhatArrived)
{
    // 0x30100 under type 0, whose items are 44 bytes each.
    const SearchKind* kind = FindSearchKind(0, 0x30100);
    ASSERT_NE(kind, nullptr);
    struct Case {
        const char* name;
        Bytes packet;
        int stored;
    } cases[] = {
        {"type only, no count", Packet(27, std::nullopt, {}), 0},
        {"count of 3, one item", Packet(27, 3, Bytes(44, 1)), 1},
        {"count 0xFFFFFFFF, two items", Packet(27, 0xFFFFFFFFu, Bytes(88, 1)), 0},   // past the maximum: dropped
        {"half an item", Packet(27, 1, Bytes(20, 1)), 0},
        {"length word larger than the bytes", Packet(27, 1, Bytes(44, 1), 100000), 1},
        {"four bytes", Bytes{0, 0, 0, 4}, 0},
        {"unknown type", Packet(99, 1, Bytes(44, 1)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNetSearchFile session;
        Bytes cond(148, 0);
        ASSERT_EQ(session.SetSearchParam(0, 0, kind, cond.data(), 148), 0);
        ASSERT_EQ(session.InitSearch(), 0);
        Bytes packet = c.packet;
        // Calls the receive callback directly with the session, so no link is involved.
        CNetSearchBase::OnSearchData(&session, reinterpret_cast<char*>(packet.data()), uint32_t(packet.size()), 0);
        int stored = 0;
        Bytes record(152);
        // Drains the stored items one at a time; each must come out as 1000.
        while (session.HasStoredItem()) {
            int status = 0;
            ASSERT_EQ(session.GetNextInfo(record.data(), 152, &status), 0);
            ASSERT_EQ(status, 1000);
            ++stored;
        }
        EXPECT_EQ(stored, c.stored);
    }
}

} // namespace

namespace {

// A logout closes the user's running searches of both modules.
TEST_F(SearchEngine, LogoutClosesRunningSearches)
{
    SearchPlan plan;
    // The gate holds each search open until Release, so both are still running at the logout.
    plan.steps = {SearchStep::Progress(), SearchStep::Gate(), SearchStep::End()};
    service.SetPlan(0x30100, plan);
    service.SetPlan(0x30E00, plan);
    const int file = Start(0x30100, 0, Bytes(148, 0));
    const int log = Start(0x30E00, 1, Bytes(56, 0));
    ASSERT_GE(file, 0);
    ASSERT_GE(log, 0);
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return service.Running() == 2; }));
    // The logout must end both modules' searches; user is cleared so TearDown does not log out an
    // old id.
    ASSERT_TRUE(ZAN_Logout(user));
    user = -1;
    Bytes r(152);
    int status = 0;
    // Handles of the logged-out user are refused.
    EXPECT_EQ(engine->SearchNext(file, 0, r.data(), 152, &status), -1);
    EXPECT_EQ(engine->SearchNext(log, 1, r.data(), 100, &status), -1);
    // Past the gate the device finds both connections closed by the client.
    service.Release();
    EXPECT_TRUE(halvex::test::WaitUntil([&] { return service.Running() == 0; }));
}

} // namespace
