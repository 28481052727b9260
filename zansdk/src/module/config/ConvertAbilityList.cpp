/*
 * Converts time stamps and ability answers between the device's big-endian wire bytes and the
 * caller's records. ConvertDateTime maps a 32-bit second count to the six-field time record and
 * back. ConvertAbilityList checks the whole variable-length wire list before it clears the record,
 * then fills each block item by item through ConvertAbilityNameValue. The FillDefault functions
 * write the name tables of the anonymous namespace into a record. ConvertAbility625 copies its
 * fixed answer whole and then swaps the byte order of its word tables in the destination.
 */
#include "ConvertAbilityList.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "CfgBytes.h"
#include "globalctrl/GlobalCtrl.h"
#include "lux_time.h"

namespace zcfg {

namespace {

// Upper bounds ConvertAbilityList accepts for the wire block count and for the item count of one
// block; larger counts are refused before anything is written.
constexpr uint32_t kMaxBlocks = 12;
constexpr uint32_t kMaxItems = 256;
// A block header is 40 bytes, with the block type at offset 0 and the item count at offset 36.
constexpr uint32_t kBlockHeader = 40;
// Each wire item takes 52 bytes, of which ConvertAbilityNameValue converts the first 40; the walk
// still steps by the full 52.
constexpr uint32_t kItem = 52;

// One value code with its display name, the source of one ability item in the default lists.
struct NamedValue {
    int32_t code;
    const char* name;
};

constexpr NamedValue kStreamTypes[] = {{0, "Main Stream"}, {1, "Sub Stream"}, {2, "Event"}};
constexpr NamedValue kBitRateTypes[] = {{0, "VBR"}, {1, "CBR"}};
constexpr NamedValue kFrameRates[] = {
    {0, "25/30"}, {1, "1/16"}, {2, "1/8"}, {3, "1/4"}, {4, "1/2"}, {5, "1"},   {6, "2"},   {7, "4"},  {8, "6"},
    {9, "8"},     {10, "10"},  {11, "12"}, {12, "16"}, {13, "20"}, {14, "15"}, {15, "18"}, {16, "22"},
};
// Codes start at 2, and the last entry carries -1, which FillItem stores bit for bit.
constexpr NamedValue kBitRates[] = {
    {2, "32K"},    {3, "48K"},    {4, "64K"},    {5, "80K"},    {6, "96K"},     {7, "128K"},  {8, "160K"},
    {9, "192K"},   {10, "224K"},  {11, "256K"},  {12, "320K"},  {13, "384K"},   {14, "448K"}, {15, "512K"},
    {16, "640K"},  {17, "768K"},  {18, "896K"},  {19, "1024K"}, {20, "1280K"},  {21, "1536K"}, {22, "1792K"},
    {23, "2048K"}, {24, "3072K"}, {25, "4096K"}, {26, "8192K"}, {27, "16384K"}, {-1, "SelfDef"},
};
constexpr NamedValue kResolutionsA[] = {
    {0, "DCIF"},       {1, "CIF"},        {2, "QCIF"},       {3, "4CIF"},       {4, "2CIF"},
    {6, "QVGA"},       {13, "576*576"},   {16, "VGA"},       {17, "UXGA"},      {18, "SVGA"},
    {19, "HD720p"},    {20, "XVGA"},      {21, "HD900p"},    {22, "SXGAp"},     {23, "1536*1536"},
    {24, "1920*1920"}, {27, "1920*1080"}, {28, "2560*1920"}, {29, "1600*304"},  {30, "2048*1536"},
    {31, "2448*2048"}, {32, "2448*1200"}, {33, "2448*800"},  {34, "XGA"},       {35, "SXGA"},
    {36, "WD1"},       {37, "1080i"},     {38, "WXGA"},      {39, "HD_F"},      {40, "HD_H"},
    {41, "HD_Q"},
};
// These names have no codes: FillDefaultAbility1026 uses the array index as the code, so
// reordering or inserting entries changes the codes sent to the caller.
constexpr const char* kResolutionsB[] = {
    "CIF",        "QCIF",       "D1",         "UXGA(1600x1200)", "SVGA(800x600)", "HD720p(1280x720)",
    "VGA",        "XVGA",       "HD900p",     "HD1080(1920*1080)", "2560*1920",   "1600*304",
    "2048*1536",  "2448*2048",  "2448*1200",  "2448*800",       "XGA(1024*768)", "SXGA(1280*1024)",
    "WD1",        "1080i",      "576*576",    "1536*1536",      "1920*1920",
};
// Pins the list lengths, so a change to any default list must be matched here or the build fails.
static_assert(sizeof kFrameRates / sizeof kFrameRates[0] == 17 && sizeof kBitRates / sizeof kBitRates[0] == 27 &&
                  sizeof kResolutionsA / sizeof kResolutionsA[0] == 31 &&
                  sizeof kResolutionsB / sizeof kResolutionsB[0] == 23,
              "default lists");

void FillItem(ZXR_ABILITY_ITEM* item, int32_t code, const char* name)
{
    // Copying the bytes of the signed code keeps the bit pattern of -1 whatever the declared type
    // of dwValue.
    std::memcpy(&item->dwValue, &code, 4);
    LUX_CopyTextField(item->sName, sizeof item->sName, name, sizeof item->sName);
}

// The item count comes from the array length N, so the block must have room for N items;
// kResolutionsA fills 31.
template <size_t N>
void FillBlock(ZXR_ABILITY_BLOCK* block, uint32_t type, const NamedValue (&values)[N])
{
    block->dwBlockType = type;
    block->dwItemCount = uint32_t(N);
    for (size_t i = 0; i < N; ++i)
        FillItem(&block->struItem[i], values[i].code, values[i].name);
}

} // namespace

// Example for direction 1 in UTC: a wire count of 86400 gives tm_year 70 and tm_mon 0, so the
// record reads 1970, month 1, day 2, 00:00:00.
int ConvertDateTime(uint8_t* wire, ZXR_TIME* time, int direction, int useUtc)
{
    if (wire == nullptr || time == nullptr)
        return -1;
    if (direction != 0) {
        const uint32_t seconds = GetBe32(wire);
        // A zero count means the device has no time; the record is left untouched.
        if (seconds == 0)
            return -1;
        LUX_TIME_EXP exp{};
        const LUX_TIME t = LUX_TimeFromSeconds(int64_t(seconds));
        if ((useUtc != 0 ? LUX_TimeToExpUTC(t, &exp) : LUX_TimeToExpLocal(t, &exp)) != 0)
            return -1;
        // struct tm counts years from 1900 and months from 0, while the record holds the calendar
        // year and month 1-12.
        time->dwYear = uint32_t(exp.tm_year + 1900);
        time->dwMonth = uint32_t(exp.tm_mon + 1);
        time->dwDay = uint32_t(exp.tm_mday);
        time->dwHour = uint32_t(exp.tm_hour);
        time->dwMinute = uint32_t(exp.tm_min);
        time->dwSecond = uint32_t(exp.tm_sec);
        return 0;
    }
    // The way back reads the record the way the get wrote it (UTC or local
    // time with the zone's daylight saving), so an unchanged record sends
    // the same device time.
    struct tm tm {};
    tm.tm_year = int(time->dwYear) - 1900;
    tm.tm_mon = int(time->dwMonth) - 1;
    tm.tm_mday = int(time->dwDay);
    tm.tm_hour = int(time->dwHour);
    tm.tm_min = int(time->dwMinute);
    tm.tm_sec = int(time->dwSecond);
    // -1 lets mktime decide from the zone whether daylight saving applies on that date, matching
    // how the local-time get expanded it.
    tm.tm_isdst = -1;
    const time_t t = useUtc != 0 ? timegm(&tm) : mktime(&tm);
    // Besides the failure value, times before 1970 or past the largest unsigned 32-bit count
    // cannot be sent in the 4-byte wire field.
    if (t == time_t(-1) || t < 0 || t > time_t(0xFFFFFFFFu))
        return -1;
    PutBe32(wire, uint32_t(t));
    return 0;
}

// Item layout on both sides: code word at 0, 32-byte name at 4, second word at 36. The name bytes
// are copied unchanged, and the function always returns 0.
int ConvertAbilityNameValue(uint8_t* wire, ZXR_ABILITY_ITEM* item, int direction)
{
    auto* z = reinterpret_cast<uint8_t*>(item);
    if (direction != 0) {
        PutHost32(z, GetBe32(wire));
        std::memcpy(z + 4, wire + 4, 32);
        PutHost32(z + 36, GetBe32(wire + 36));
    } else {
        PutBe32(wire, GetHost32(z));
        std::memcpy(wire + 4, z + 4, 32);
        PutBe32(wire + 36, GetHost32(z + 36));
    }
    return 0;
}

int ConvertAbilityList(const uint8_t* wire, uint32_t length, ZXR_ABILITY_LIST* list)
{
    // Every refusal sets error 6 and returns -1.
    auto refuse = [] {
        GetGlobalCtrl()->SetLastError(6);
        return -1;
    };
    if (wire == nullptr || list == nullptr || length < 4)
        return refuse();
    const uint32_t blocks = GetBe32(wire);
    if (blocks > kMaxBlocks)
        return refuse();
    // Check the whole walk before anything is written.
    uint64_t at = 4;
    // A first pass walks only the headers to prove that every block fits inside length. The 64-bit
    // offset keeps at + items * 52 from wrapping. Example: one block of 2 items needs 4 + 40 + 104
    // = 148 bytes, so a length of 147 is refused.
    for (uint32_t b = 0; b < blocks; ++b) {
        if (at + kBlockHeader > length)
            return refuse();
        const uint32_t items = GetBe32(wire + at + 36);
        if (items > kMaxItems || at + kBlockHeader + uint64_t(items) * kItem > length)
            return refuse();
        at += kBlockHeader + uint64_t(items) * kItem;
    }
    // The record is cleared only after the whole walk has passed, which is why a refused list
    // leaves it as it was.
    std::memset(list, 0, sizeof *list);
    list->dwSize = sizeof *list;
    list->dwBlockCount = blocks;
    at = 4;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint8_t* header = wire + at;
        ZXR_ABILITY_BLOCK& block = list->struBlock[b];
        block.dwBlockType = GetBe32(header);
        block.dwItemCount = GetBe32(header + 36);
        for (uint32_t i = 0; i < block.dwItemCount; ++i)
            ConvertAbilityNameValue(const_cast<uint8_t*>(header + kBlockHeader + kItem * i), &block.struItem[i], 1);
        at += kBlockHeader + uint64_t(block.dwItemCount) * kItem;
    }
    return 0;
}

// Block 0 lists stream types, blocks 1-3 carry the same resolution list under types 1, 2 and 3,
// and blocks 4-6 hold frame rates, bit-rate types and bit rates. The record is not cleared here,
// so items past each count keep whatever the caller left.
int FillDefaultAbility1024(ZXR_ABILITY_LIST* list)
{
    list->dwSize = sizeof *list;
    list->dwBlockCount = 7;
    FillBlock(&list->struBlock[0], 0, kStreamTypes);
    for (uint32_t b = 1; b <= 3; ++b)
        FillBlock(&list->struBlock[b], b, kResolutionsA);
    FillBlock(&list->struBlock[4], 4, kFrameRates);
    FillBlock(&list->struBlock[5], 5, kBitRateTypes);
    FillBlock(&list->struBlock[6], 6, kBitRates);
    return 0;
}

int FillDefaultAbility1026(ZXR_ABILITY_LIST* list)
{
    list->dwSize = sizeof *list;
    list->dwBlockCount = 1;
    ZXR_ABILITY_BLOCK& block = list->struBlock[0];
    block.dwBlockType = 1;
    // 23 items, each with its index as the code: "CIF" is 0 and "1920*1920" is 22.
    block.dwItemCount = sizeof kResolutionsB / sizeof kResolutionsB[0];
    for (uint32_t i = 0; i < block.dwItemCount; ++i)
        FillItem(&block.struItem[i], int32_t(i), kResolutionsB[i]);
    return 0;
}

// The answer is copied whole, its size word is overwritten, and then 8 sections of 128 words, 660
// bytes apart from byte 16, are swapped in place. The last 132 bytes of each section, bytes 4-15
// and everything past byte 4648 stay as copied.
void ConvertAbility625(uint8_t* wire, uint8_t* record, int direction)
{
    constexpr uint32_t kSections = 8, kSection = 660, kWords = 128;
    if (direction != 0) {
        std::memcpy(record, wire, kAbility625Size);
        PutHost32(record, kAbility625Size);
        for (uint32_t s = 0; s < kSections; ++s)
            for (uint32_t w = 0; w < kWords; ++w) {
                uint8_t* p = record + 16 + kSection * s + 4 * w;
                PutHost32(p, GetBe32(p));
            }
    } else {
        std::memcpy(wire, record, kAbility625Size);
        PutBe32(wire, kAbility625Size);
        for (uint32_t s = 0; s < kSections; ++s)
            for (uint32_t w = 0; w < kWords; ++w) {
                uint8_t* p = wire + 16 + kSection * s + 4 * w;
                PutBe32(p, GetHost32(p));
            }
    }
}

} // namespace zcfg
