/*
 * Maps the video-analysis configuration commands to device commands and converts their records
 * between the caller's host-order layout and the big-endian device layout. Each row in kRows ties
 * a pair of caller commands to a conversion code, the device commands and the caller and wire
 * sizes. LookupVcaCfgCmd resolves a request against the rows, and ConvertVcaParamByCode converts
 * the record for a code. A conversion first runs the declarative field program in kLayouts through
 * RunLayout, then converts by hand the parts whose layout depends on data: rule event parameters
 * chosen by event type, stream sources, and calibration blocks chosen by type. Devices without
 * flag bit 3 are served the newer rule commands through the older ones, with
 * ConvertOldCfg152To5011 and ConvertOldCfg420To5017 moving fields between the two caller-side
 * records. Static assertions check every layout at compile time.
 */
#include "ConvertVcaCfg.h"

#include <cstring>
#include <vector>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "ConvertIpChanParam.h"
#include "ConvertVcaRule.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

// Flag byte 1, bit 3: the device keeps the newest rule records.
constexpr Gate kNewRules = BelowOrFlagClear(0, 1, 3);

// In every pair the get comes first; which device command is the lower
// number differs from pair to pair.
constexpr CfgRow kRows[] = {
    {153, 152, 8193, 0x100033, 0x100032, 3148, 1740, true, true},
    {161, 160, 8198, 0x100048, 0x100047, 156, 132, true, true},
    {163, 162, 8199, 0x10004E, 0x10004D, 13892, 7172, true, true},
    {165, 164, 8200, 0x10004C, 0x10004B, 148, 148, false, false},
    {167, 166, 8201, 0x100054, 0x100055, 360, 200, true, true},
    {169, 168, 8202, 0x100056, 0x100057, 108, 68, true, true},
    {173, 172, 8204, 0x10005C, 0x10005D, 10084, 5604, true, true},
    {175, 174, 8205, 0x10005E, 0x10005F, 3028, 1908, true, true},
    {177, 176, 8206, 0x100061, 0x100060, 53772, 31372, true, true},
    // Claimed without a converter: the call fails at conversion.
    {179, 178, 8207, 0x100063, 0x100062, 2184, 1372, true, true},
    {181, 180, 8212, 0x10006E, 0x10006F, 96, 96, true, true},
    {183, 182, 8208, 0x100081, 0x100080, 260, 260, true, true},
    {185, 184, 8209, 0x100083, 0x100082, 128, 80, true, true},
    {187, 186, 8211, 0x100086, 0x100087, 492, 252, true, true},
    {195, 194, 8216, 0x10009B, 0x10009A, 36, 20, true, true},
    {197, 196, 8214, 0x100095, 0x100094, 24, 24, true, true},
    {199, 0, 8217, 0x10009C, 0, 44, 44, false, false},
    {400, 401, 8224, 0x1000B0, 0x1000B1, 700, 380, true, true},
    {402, 403, 8224, 0x1000B2, 0x1000B3, 700, 380, true, true},
    {405, 404, 8225, 0x1000B5, 0x1000B4, 3596, 2508, true, true},
    {407, 406, 8226, 0x1000B7, 0x1000B6, 2476, 1388, true, true},
    {409, 408, 8227, 0x1000BD, 0x1000BC, 1196, 812, true, true},
    {421, 420, 8228, 0x1000F1, 0x1000F0, 428, 244, true, true},
    {5001, 5002, 8229, 0x115001, 0x115002, 1108, 660, true, true},
    {5005, 5006, 8233, 0x115011, 0x115012, 260, 140, true, true},
    {5007, 5008, 8232, 0x115013, 0x115014, 836, 836, true, true},
    {5011, 5012, 8240, 0x115032, 0x115031, 5004, 3596, true, true, RowForm::Single, 0, 0, 0, kNewRules,
     OldVersionCfg5011},
    {5017, 5018, 8241, 0x115039, 0x11503A, 596, 412, true, true, RowForm::Single, 0, 0, 0, kNewRules,
     OldVersionCfg5017},
    {5060, 0, 20576, 0x115060, 0, 448, 448, false, false},
    {5063, 5064, 20578, 0x115063, 0x115064, 64, 64, true, true},
    {5065, 5066, 20579, 0x115065, 0x115066, 372, 132, true, true},
    {5069, 0, 20581, 0x115069, 0, 58212, 11884, true, false},
    {5070, 5071, 20582, 0x11506A, 0x11506B, 168, 168, true, true},
    {5076, 0, 20585, 0x115070, 0, 3712, 3712, true, false},
};

using W = WireHeader;

// Shared sub-records.
constexpr FieldOp kOnePoint[] = {Point(0, 0)};
// A count word then ten points, each 4 bytes on the wire and 8 for the caller, giving 44 and 84
// bytes. Point 3 sits at wire 16 and caller 28.
constexpr FieldOp kRegion[] = {Swap32(0, 0), Repeat(4, 4, 10, 4, 8, kOnePoint)};   // 44 / 84
constexpr FieldOp kLine[] = {Point(0, 0), Point(4, 8)};                          // 8 / 16
// Two raw bytes, then two rectangles of 8 wire and 16 caller bytes: 4 + 8 + 8 = 20 and 4 + 16 + 16
// = 36.
constexpr FieldOp kSizeFilter[] = {Copy(0, 0, 2), NormRect(4, 4), NormRect(12, 20)};   // 20 / 36
// A word, then 12 flag bytes on the wire spread to 96 for the caller: 4 + 12 = 16 and 4 + 96 =
// 100.
constexpr FieldOp kMask96[] = {Swap32(0, 0), Flags(4, 4, 12)};                  // 16 / 100
constexpr FieldOp kOne16[] = {Swap16(0, 0)};
constexpr FieldOp kOne32[] = {Swap32(0, 0)};
constexpr FieldOp kTwoWords[] = {Swap16(0, 0), Swap16(2, 2)};

// Each helper wraps a sub-record in a single-item Repeat, so it can be placed at any offset with
// its own wire and caller sizes.
constexpr FieldOp RegionAt(uint32_t w, uint32_t z) { return Repeat(w, z, 1, 44, 84, kRegion); }
constexpr FieldOp LineAt(uint32_t w, uint32_t z) { return Repeat(w, z, 1, 8, 16, kLine); }
constexpr FieldOp FilterAt(uint32_t w, uint32_t z) { return Repeat(w, z, 1, 20, 36, kSizeFilter); }
constexpr FieldOp Mask96At(uint32_t w, uint32_t z) { return Repeat(w, z, 1, 16, 100, kMask96); }
constexpr FieldOp TwoWordsAt(uint32_t w, uint32_t z) { return Repeat(w, z, 1, 4, 4, kTwoWords); }

// Rules; the event parameters at 44 follow by hand, as the event type
// chooses their layout.
constexpr FieldOp kRuleShort[] = {Copy(0, 0, 1),      Copy(8, 8, 32), Swap32(40, 40), FilterAt(104, 136),
                                  Copy(124, 172, 56), Mask96At(180, 228), Flags(200, 328, 8)};
// The long rule differs from the short one in copying 224 rather than 56 bytes at 124 and in
// carrying a trailing 16-bit word. Its mask and flags therefore sit 168 bytes further on.
constexpr FieldOp kRuleLong[] = {Copy(0, 0, 1),       Copy(8, 8, 32),     Swap32(40, 40),    FilterAt(104, 136),
                                 Copy(124, 172, 224), Mask96At(348, 396), Flags(368, 496, 8), Swap16(384, 560)};
// Eight rules from offset 12: 12 + 8·216 = 1740 wire bytes and 12 + 8·392 = 3148 caller bytes, the
// sizes of the record.
constexpr FieldOp k8193[] = {Copy(4, 4, 3), TwoWordsAt(8, 8), Repeat(12, 12, 8, 216, 392, kRuleShort)};
// Eight long rules of 444 and 620 bytes from offset 12. The last rule ends at 3564 of 3596 on the
// wire and 4972 of 5004 for the caller.
constexpr FieldOp k8240[] = {Copy(4, 4, 3), TwoWordsAt(8, 8), Repeat(12, 12, 8, 444, 620, kRuleLong)};

constexpr FieldOp kItem8201[] = {Copy(0, 0, 1), RegionAt(4, 4)};
// Four items of 48 and 88 bytes from 8 fill the record exactly: 8 + 192 = 200 and 8 + 352 = 360.
constexpr FieldOp k8201[] = {Repeat(8, 8, 4, 48, 88, kItem8201)};
constexpr FieldOp k8202[] = {Copy(4, 4, 1), RegionAt(8, 8)};
// Whole records of 8201 and 8202, each with its own size words.
constexpr FieldOp kRec8201[] = {SizeWord(0, 0, 200, 360), Repeat(8, 8, 4, 48, 88, kItem8201)};
// Twenty-eight of these give 4 + 28·68 = 1908 and 4 + 28·108 = 3028 bytes, the sizes of code 8205.
constexpr FieldOp kRec8202[] = {SizeWord(0, 0, 68, 108), Copy(4, 4, 1), RegionAt(8, 8)};
constexpr FieldOp k8204[] = {Repeat(4, 4, 28, 200, 360, kRec8201)};
constexpr FieldOp k8205[] = {Repeat(4, 4, 28, 68, 108, kRec8202)};
constexpr FieldOp kItem8206[] = {Copy(0, 0, 1), Copy(8, 8, 32), Swap32(40, 40), FilterAt(104, 136)};
// 224 items of 140 and 240 bytes from 12 give 31372 and 53772 bytes. Their event parameters are
// converted afterwards in ConvertVcaParamByCode.
constexpr FieldOp k8206[] = {Copy(4, 4, 1), TwoWordsAt(8, 8), Repeat(12, 12, 224, 140, 240, kItem8206)};
// Eight regions of 44 and 84 bytes from 8, ending at 360 of 380 and 680 of 700.
constexpr FieldOp k8224[] = {Copy(4, 4, 1), Repeat(8, 8, 8, 44, 84, kRegion)};
constexpr FieldOp kItem8225[] = {Copy(0, 0, 1),     TextN(4, 4, 32),     Swap32(36, 36),
                                 FilterAt(40, 40),  RegionAt(60, 76),   Repeat(104, 160, 8, 2, 2, kOne16),
                                 Copy(148, 204, 56), Mask96At(204, 260), Flags(224, 360, 8)};
// Eight items of 308 and 444 bytes from 12, ending at 2476 of 2508 and 3564 of 3596.
constexpr FieldOp k8225[] = {Copy(4, 4, 1), TwoWordsAt(8, 8), Repeat(12, 12, 8, 308, 444, kItem8225)};
constexpr FieldOp kItem8226[] = {Copy(0, 0, 2),    Swap32(4, 4),       FilterAt(8, 8),
                                 RegionAt(28, 44), Copy(72, 128, 56), Mask96At(128, 184)};
// Eight items of 168 and 304 bytes from 4, ending at 1348 of 1388 and 2436 of 2476.
constexpr FieldOp k8226[] = {Repeat(4, 4, 8, 168, 304, kItem8226)};
constexpr FieldOp kItem8227[] = {Copy(0, 0, 1), TextN(12, 12, 32), LineAt(44, 44), RegionAt(52, 60)};
// Eight items of 96 and 144 bytes from 4, ending at 772 of 812 and 1156 of 1196.
constexpr FieldOp k8227[] = {Repeat(4, 4, 8, 96, 144, kItem8227)};
// A single record, not a table. Its schedule block of 56 caller bytes at 168 is what
// ConvertOldCfg420To5017 spreads into the newer record.
constexpr FieldOp k8228[] = {Copy(4, 4, 4),     Copy(8, 8, 32),     RegionAt(40, 40),  Copy(84, 124, 2),
                             Swap16(86, 126),   TwoWordsAt(88, 128), FilterAt(92, 132), Copy(112, 168, 56),
                             Mask96At(168, 224), Flags(188, 324, 8), Copy(204, 388, 1)};
constexpr FieldOp kItem8229[] = {Copy(0, 0, 1), FilterAt(4, 4), RegionAt(24, 40)};
constexpr FieldOp k8229[] = {Copy(4, 4, 8), TwoWordsAt(12, 12), Repeat(16, 16, 8, 68, 124, kItem8229)};
// The newer form of the record above: 224 schedule bytes at 168 and everything after them moved
// back by 168 caller bytes.
constexpr FieldOp k8241[] = {Copy(4, 4, 4),      Copy(8, 8, 32),      RegionAt(40, 40),   Copy(84, 124, 2),
                             Swap16(86, 126),    TwoWordsAt(88, 128), FilterAt(92, 132),  Copy(112, 168, 224),
                             Mask96At(336, 392), Flags(356, 492, 8),  Copy(372, 556, 1),  Swap16(374, 558),
                             Copy(376, 560, 4)};

// Point and word tables.
constexpr FieldOp kItem8198[] = {Point(0, 0), Repeat(4, 8, 4, 2, 2, kOne16), Copy(12, 16, 4), Copy(16, 20, 4)};
// Six items of 20 and 24 bytes from 12 fill the record exactly: 132 and 156 bytes.
constexpr FieldOp k8198[] = {Copy(4, 4, 3), Copy(8, 8, 1), Repeat(12, 12, 6, 20, 24, kItem8198)};
// The stream sources of 8199 follow by hand.
constexpr FieldOp kItem8199[] = {Copy(0, 0, 4)};
// Only the first four bytes of each source are mapped here. 28 sources of 256 and 496 bytes give
// 7172 and 13892 bytes.
constexpr FieldOp k8199[] = {Repeat(4, 4, 28, 256, 496, kItem8199)};
constexpr FieldOp kItem8200[] = {Copy(0, 0, 5)};
// Sixteen 5-byte items at a stride of 8 on both sides. The record is 148 bytes on each side.
constexpr FieldOp k8200[] = {Repeat(4, 4, 16, 8, 8, kItem8200)};
constexpr FieldOp kItem8212[] = {Copy(0, 0, 1), Swap16(2, 2)};
constexpr FieldOp k8212[] = {Copy(4, 4, 1), Repeat(8, 8, 10, 8, 8, kItem8212)};

// Calibration (code 8208): the block at 8 by the type at 5.
constexpr FieldOp k8208[] = {Copy(4, 4, 2)};
constexpr FieldOp kSample[] = {Copy(0, 0, 1), Point(4, 4), Point(8, 12), Milli32(12, 20)};   // 16 / 24
constexpr FieldOp kCamera[] = {Bits(0, 0, 0, 3, 1, 1), Milli32(8, 8), Milli32(12, 12), Milli32(16, 16)};   // 20
constexpr FieldOp kCalibEntry[] = {NormRect(0, 0), Repeat(8, 16, 1, 16, 24, kSample)};
constexpr FieldOp kOneRect[] = {NormRect(0, 0)};
// The four calibration layouts are indexed by type minus one in kCalibs, each over the 252 bytes
// behind offset 8.
constexpr FieldOp kCalib1[] = {Copy(0, 0, 1), Repeat(12, 12, 6, 8, 16, kOneRect)};
// Eight samples of 16 and 24 bytes from 4, then one camera block at 132 on the wire and 196 for
// the caller.
constexpr FieldOp kCalib2[] = {Swap32(0, 0), Repeat(4, 4, 8, 16, 24, kSample), Repeat(132, 196, 1, 20, 20, kCamera)};
// Five entries of 24 and 40 bytes from 4, then the camera block at 124 and 204.
constexpr FieldOp kCalib3[] = {Swap32(0, 0), Repeat(4, 4, 5, 24, 40, kCalibEntry),
                               Repeat(124, 204, 1, 20, 20, kCamera)};
constexpr FieldOp kCalib4[] = {Swap32(0, 0), Repeat(4, 4, 4, 4, 8, kOnePoint), Milli32(20, 36), Milli32(24, 40)};

// The further records.
constexpr FieldOp k8209[] = {Copy(4, 4, 1), RegionAt(28, 28), LineAt(72, 112)};
constexpr FieldOp k8214[] = {Swap16(4, 4), Swap16(6, 6), Copy(8, 8, 5)};
constexpr FieldOp k8216[] = {Copy(0, 0, 2), NormRect(4, 4), NormRect(12, 20)};
constexpr FieldOp k8217[] = {Swap16(0, 0)};
constexpr FieldOp kItem8232[] = {Copy(0, 0, 2), Swap32(8, 8), Swap32(12, 12)};
constexpr FieldOp k8232[] = {Repeat(4, 4, 33, 24, 24, kItem8232)};
constexpr FieldOp k8233[] = {Addr(4, 4, 1), Swap16(28, 148), Copy(30, 150, 1), Copy(32, 152, 32), Copy(64, 184, 16)};
constexpr FieldOp k20576[] = {Copy(4, 4, 192)};
constexpr FieldOp k20578[] = {Copy(4, 4, 1), Repeat(8, 8, 6, 4, 4, kOne32)};
// An address block: a network-order IPv4 and its port and options.
constexpr FieldOp kBlock20579[] = {Ipv4(0, 0, 0), Swap16(24, 144), Swap32(28, 148), Copy(32, 152, 2),
                                   Swap16(34, 154), Swap32(36, 156)};
// Two address blocks of 64 and 184 bytes, at 4 and 68 on the wire and 4 and 188 for the caller: 68
// + 64 = 132 and 188 + 184 = 372.
constexpr FieldOp k20579[] = {Repeat(4, 4, 1, 64, 184, kBlock20579), Repeat(68, 188, 1, 64, 184, kBlock20579)};
constexpr FieldOp kBlock20581[] = {Swap32(0, 0), Swap32(4, 4), Repeat(8, 8, 7, 2, 2, kOne16),
                                   Repeat(24, 24, 7, 2, 2, kOne16), Ipv4(40, 40, 1)};
constexpr FieldOp kThree32[] = {Swap32(0, 0), Swap32(4, 4), Swap32(8, 8)};
constexpr FieldOp kAddrReversed[] = {Addr(0, 0, 1)};
constexpr FieldOp kEntry20581[] = {Copy(0, 0, 3),   Swap32(4, 4),    Swap32(8, 8),
                                   Repeat(12, 12, 6, 24, 144, kAddrReversed), Swap32(156, 876), Copy(160, 880, 1)};
// The 64 entries from 580 end at 580 + 64·172 = 11588 on the wire and 820 + 64·892 = 57908 for the
// caller. The copies that follow start exactly there.
constexpr FieldOp k20581[] = {Copy(4, 4, 32),
                              Swap32(36, 36),
                              Repeat(40, 40, 1, 64, 184, kBlock20581),
                              Repeat(104, 224, 1, 64, 184, kBlock20581),
                              Repeat(168, 408, 4, 4, 4, kOne32),
                              Repeat(184, 424, 33, 12, 12, kThree32),
                              Repeat(580, 820, 64, 172, 892, kEntry20581),
                              Copy(11588, 57908, 160),
                              Copy(11748, 58068, 96),
                              Swap32(11844, 58164),
                              Bits(11848, 58168, 0, 8, 1, 1)};
constexpr FieldOp k20582[] = {Copy(4, 4, 1), Copy(8, 8, 145)};
constexpr FieldOp kEntry20585[] = {Repeat(0, 0, 4, 4, 4, kOne32), Copy(16, 16, 80)};
// Thirty-two entries of 112 bytes from 112 end at 3696 of the record's 3712 bytes.
constexpr FieldOp k20585[] = {Swap32(4, 4), Copy(8, 8, 1), Swap32(12, 12), Copy(16, 16, 96),
                              Repeat(112, 112, 32, 112, 112, kEntry20585)};

// Header policies: `checked` refuses a wrong wire length on a get (6);
// `setError` refuses a wrong dwSize on a set.
template <size_t N>
constexpr Layout Rec(uint32_t code, uint32_t wireSize, uint32_t zxrSize, const FieldOp (&ops)[N], bool checked,
                     uint8_t setError = 0, Serves serves = Serves::Both)
{
    // Records with a header: `checked` turns into error 6 for a wrong wire length, and `setError`
    // is passed through for a wrong dwSize on a set.
    return MakeLayout(code, wireSize, zxrSize, W::Long, true, checked ? 6 : 0, setError, true, serves, ops);
}
template <size_t N>
constexpr Layout Bare(uint32_t code, uint32_t wireSize, uint32_t zxrSize, const FieldOp (&ops)[N])
{
    // Blocks without a header, used for embedded records and the calibration blocks, with no size
    // checks.
    return MakeLayout(code, wireSize, zxrSize, W::None, false, 0, 0, true, Serves::Both, ops);
}

// FindLayout looks layouts up by code, so their order matters only to the indexed assertions
// below. Code 8224 serves two row pairs with one layout.
constexpr Layout kLayouts[] = {
    Rec(8193, 1740, 3148, k8193, false),     Rec(8240, 3596, 5004, k8240, false),
    Rec(8201, 200, 360, k8201, false),       Rec(8202, 68, 108, k8202, false),
    Rec(8204, 5604, 10084, k8204, false),    Rec(8205, 1908, 3028, k8205, false),
    Rec(8206, 31372, 53772, k8206, false),   Bare(8216, 20, 36, k8216),
    Rec(8224, 380, 700, k8224, true),        Rec(8225, 2508, 3596, k8225, true),
    Rec(8226, 1388, 2476, k8226, true),      Rec(8227, 812, 1196, k8227, true),
    Rec(8228, 244, 428, k8228, true),        Rec(8229, 660, 1108, k8229, true, 17),
    Rec(8241, 412, 596, k8241, true),        Rec(8198, 132, 156, k8198, false),
    Rec(8199, 7172, 13892, k8199, false),    Rec(8200, 148, 148, k8200, false),
    Rec(8212, 96, 96, k8212, false),         Rec(8208, 260, 260, k8208, true),
    Rec(8209, 80, 128, k8209, true),         Rec(8214, 24, 24, k8214, true),
    Bare(8217, 44, 44, k8217),               Rec(8232, 836, 836, k8232, true, 17),
    Rec(8233, 140, 260, k8233, true, 6),     Rec(20576, 448, 448, k20576, true, 0, Serves::GetOnly),
    Rec(20578, 64, 64, k20578, true),        Rec(20579, 132, 372, k20579, true),
    Rec(20581, 11884, 58212, k20581, true, 0, Serves::GetOnly),
    Rec(20582, 168, 168, k20582, true),      Rec(20585, 3712, 3712, k20585, true, 0, Serves::GetOnly),
};

// Calibration blocks by type, 252 bytes on both sides.
constexpr Layout kCalibs[] = {Bare(1, 252, 252, kCalib1), Bare(2, 252, 252, kCalib2), Bare(3, 252, 252, kCalib3),
                              Bare(4, 252, 252, kCalib4)};

// One check per layout: each stays within the compiler's budget for a
// constant evaluation.
static_assert(ValidLayout(kLayouts[0]) && ValidLayout(kLayouts[1]) && ValidLayout(kLayouts[2]),
              "a field of the rule and region layouts lies outside its record or over another field");
static_assert(ValidLayout(kLayouts[3]) && ValidLayout(kLayouts[4]) && ValidLayout(kLayouts[5]),
              "a field of the region set layouts lies outside its record or over another field");
static_assert(ValidLayout(kLayouts[6]), "a field of the rule table lies outside its record or over another field");
static_assert(ValidLayout(kLayouts[7]) && ValidLayout(kLayouts[8]) && ValidLayout(kLayouts[9]),
              "a field of the analytics layouts lies outside its record or over another field");
static_assert(ValidLayout(kLayouts[10]) && ValidLayout(kLayouts[11]) && ValidLayout(kLayouts[12]),
              "a field of the analytics layouts lies outside its record or over another field");
static_assert(ValidLayout(kLayouts[13]) && ValidLayout(kLayouts[14]) && ValidLayout(kLayouts[15]),
              "a field of the analytics layouts lies outside its record or over another field");
static_assert(ValidLayout(kLayouts[16]) && ValidLayout(kLayouts[17]) && ValidLayout(kLayouts[18]),
              "a field of the analytics layouts lies outside its record or over another field");
static_assert(ValidLayout(kLayouts[19]) && ValidLayout(kLayouts[20]) && ValidLayout(kLayouts[21]),
              "a field of the analytics layouts lies outside its record or over another field");
static_assert(ValidLayout(kLayouts[22]) && ValidLayout(kLayouts[23]) && ValidLayout(kLayouts[24]),
              "a field of the analytics layouts lies outside its record or over another field");
static_assert(ValidLayout(kLayouts[25]) && ValidLayout(kLayouts[26]) && ValidLayout(kLayouts[27]),
              "a field of the analytics layouts lies outside its record or over another field");
static_assert(ValidLayout(kLayouts[28]), "a field of the large table lies outside its record or over another field");
static_assert(ValidLayout(kLayouts[29]) && ValidLayout(kLayouts[30]),
              "a field of the analytics layouts lies outside its record or over another field");
// Adding a layout breaks this count until a matching ValidLayout assertion is added.
static_assert(sizeof kLayouts / sizeof kLayouts[0] == 31, "every layout is checked above");
static_assert(ValidLayout(kCalibs[0]) && ValidLayout(kCalibs[1]) && ValidLayout(kCalibs[2]) &&
                  ValidLayout(kCalibs[3]),
              "a field of the calibration blocks lies outside its block or over another field");

// Within every rule or item, the event type word sits at 40 and its union at 44, on both sides.
constexpr uint32_t kEventType = 40, kEventParams = 44;

// The event parameters of `count` rules (or items) from `first`: on a get the
// type just converted, on a set the caller's.
void EventParams(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t first, uint32_t count,
                 uint32_t wireStride, uint32_t zxrStride)
{
    // The type is read from the caller side, so this must run after RunLayout. On a get, that has
    // just written the device's type there.
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t* w = wire + first + k * wireStride;
        uint8_t* z = zxr + first + k * zxrStride;
        ConvertVcaEventUnion(w + kEventParams, z + kEventParams, direction, GetHost32(z + kEventType));
    }
}

// Records of the older and newer rule commands moved between each other:
// (older offset, newer offset, length).
struct Move {
    uint32_t older, newer, length;
};

// A non-zero direction copies older to newer; zero copies back. Offsets are caller-side on both
// records.
void RunMoves(const Move* moves, size_t n, uint8_t* older, uint8_t* newer, uint32_t direction)
{
    for (size_t i = 0; i < n; ++i) {
        if (direction != 0)
            std::memcpy(newer + moves[i].newer, older + moves[i].older, moves[i].length);
        else
            std::memcpy(older + moves[i].older, newer + moves[i].newer, moves[i].length);
    }
}

// Seven schedule groups: one 8-byte segment in the older record, the first
// of four in the newer.
void Schedule(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    // Group 2, for example, maps older bytes 16–23 to newer bytes 64–71. Newer segments 2 to 4 of
    // each group stay as cleared.
    for (uint32_t g = 0; g < 7; ++g) {
        if (direction != 0)
            std::memcpy(newer + 32 * g, older + 8 * g, 8);
        else
            std::memcpy(older + 8 * g, newer + 32 * g, 8);
    }
}

// The caller-side sizes of the older and newer records: 3148 and 5004 for the rules, 428 and 596
// for the single region rule.
constexpr uint32_t kOlderRules = 3148, kNewerRules = 5004, kOlderRegion = 428, kNewerRegion = 596;

// Devices that carry the newer rule records themselves never come here.
int RuleFallback(CFG_PARAM* p, uint32_t code, const OlderPair& older, uint32_t newerSize, OlderConvert convert)
{
    // A request for another code, or from a device whose flag 0x08 in dwUserFlag1 is set, is
    // refused and left to the direct path.
    if (p->dwConvertCode != code || (p->dwUserFlag1 & 0x08) != 0)
        return Refuse();
    return ServeThroughOlder(p, older, newerSize, convert);
}

} // namespace

int LookupVcaCfgCmd(CFG_PARAM* param)
{
    // Resolves the request against kRows, whose pairs list the get command first.
    return LookupRows(kRows, param);
}

const CfgRow* VcaRows(size_t* count)
{
    *count = sizeof kRows / sizeof kRows[0];
    return kRows;
}

const Layout* VcaLayout(uint32_t code)
{
    return FindLayout(kLayouts, code);
}

int ConvertVcaParamByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t /*version*/)
{
    if (code == 8207) {
        // Claimed by the table, converted by nothing: a definite error
        // rather than whatever came before.
        return Fail(23);
    }
    if (code == 8211) {
        // Code 8211 has no layout. Its whole record goes to the stream-source converter.
        if (wire == nullptr || zxr == nullptr)
            return Fail(17);
        return ConvertStreamSourceType1(wire, zxr, direction);
    }
    const Layout* l = VcaLayout(code);
    // -2 without an error marks a code this table does not know, as opposed to -1 for a failed
    // conversion.
    if (l == nullptr)
        return -2;
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    // The get-only records have no way to the device.
    if (direction == 0 && l->serves == Serves::GetOnly)
        return Fail(17);
    // The declarative pass comes first. The hand-written steps below read types it has just placed
    // on the caller side.
    if (RunLayout(*l, wire, zxr, int(direction)) != 0)
        return -1;
    // Codes 8193, 8240 and 8206 convert their event unions; 8199 converts its stream sources; 8208
    // converts its calibration block.
    switch (code) {
    case 8193:
        EventParams(wire, zxr, direction, 12, 8, 216, 392);
        break;
    case 8240:
        EventParams(wire, zxr, direction, 12, 8, 444, 620);
        break;
    case 8206:
        EventParams(wire, zxr, direction, 12, 224, 140, 240);
        break;
    case 8199:
        for (uint32_t k = 0; k < 28; ++k)
            ConvertStreamSourceType1(wire + 4 + 256 * k + 4, zxr + 4 + 496 * k + 4, direction);
        break;
    case 8208: {
        // Byte 5 comes through the layout copy: the device's value on a get, the caller's on a
        // set. Types outside 1 to 4 leave the 252-byte block unconverted, and 0 is returned.
        const uint8_t type = zxr[5];
        if (type >= 1 && type <= 4)
            return RunLayout(kCalibs[type - 1], wire + 8, zxr + 8, int(direction));
        break;
    }
    default:
        break;
    }
    return 0;
}

int ConvertOldCfg152To5011(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    // The header's three bytes at 4 and the word at 8 keep their offsets in both records.
    static constexpr Move kHead[] = {{4, 4, 3}, {8, 8, 4}};
    // Per rule: first byte, name, event type and parameters, size filter;
    // the 96-flag block and the 64 flags.
    static constexpr Move kRule[] = {{0, 0, 1}, {8, 8, 164}, {228, 396, 100}, {328, 496, 64}};
    if (direction != 0) {
        // The newer record is rebuilt from zero with its own size, so fields the older command
        // lacks read zero.
        std::memset(newer, 0, kNewerRules);
        PutHost32(newer, kNewerRules);
    } else {
        // The older converter does not read the older record's size.
        std::memset(older, 0, kOlderRules);
    }
    RunMoves(kHead, std::size(kHead), older, newer, direction);
    for (uint32_t k = 0; k < 8; ++k) {
        // Rule k sits at 12 + 392·k in the older record and 12 + 620·k in the newer; rule 1 moves
        // from 12 + 392 = 404 to 12 + 620 = 632.
        uint8_t* o = older + 12 + 392 * k;
        uint8_t* n = newer + 12 + 620 * k;
        RunMoves(kRule, std::size(kRule), o, n, direction);
        // The schedule sits at 172 in both rule forms: 56 bytes in the short one and 224 in the
        // long one.
        Schedule(o + 172, n + 172, direction);
    }
    return 0;
}

int ConvertOldCfg420To5017(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    // The region (40-123) travels too, so that a set through the older
    // command does not clear it on the device.
    static constexpr Move kMoves[] = {{4, 4, 4},       {8, 8, 32},      {40, 40, 84},   {124, 124, 2}, {126, 126, 2},
                                      {128, 128, 4},   {132, 132, 36},  {224, 392, 100}, {324, 492, 64},
                                      {388, 556, 1}};
    // As with the rule records, the side being written is cleared first. Only the newer record
    // gets a size word here.
    if (direction != 0) {
        std::memset(newer, 0, kNewerRegion);
        PutHost32(newer, kNewerRegion);
    } else {
        std::memset(older, 0, kOlderRegion);
    }
    RunMoves(kMoves, std::size(kMoves), older, newer, direction);
    // The schedule sits at 168 in both records: 56 older bytes against 224 newer bytes.
    Schedule(older + 168, newer + 168, direction);
    return 0;
}

int OldVersionCfg5011(CFG_PARAM* p)
{
    // Serves code 8240 through the older command pair 153 and 152 with their 3148-byte record.
    return RuleFallback(p, 8240, {153, 152, kOlderRules}, kNewerRules, Adapt<ConvertOldCfg152To5011>);
}

int OldVersionCfg5017(CFG_PARAM* p)
{
    // Serves code 8241 through the older command pair 421 and 420 with their 428-byte record.
    return RuleFallback(p, 8241, {421, 420, kOlderRegion}, kNewerRegion, Adapt<ConvertOldCfg420To5017>);
}

} // namespace zcfg
