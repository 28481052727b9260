// The public plug-in header: C and C++ see one layout, every binding type
// matches its declaration, and the frame time packs as the stream format
// prescribes.
#include <Orvo_Plugin.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

extern "C" {
// Filled on the C side, entry for entry in the order of expected below; a count that differs fails
// before any entry is compared.
extern size_t orvo_c_layout[];
extern size_t orvo_c_layout_count;
uint32_t orvo_c_pack_time(int y, int mo, int d, int h, int mi, int s);
}

// A host binds every export by name through these pointer types; a type that
// drifted from its declaration would call with the wrong arguments.
#define ORVO_CHECK_BINDING(ordinal, name)                                        \
    static_assert(std::is_same_v<decltype(&name), PFN_##name>,                   \
                  #name " binding type differs from its declaration");
// Expands the check once for each export listed in ORVO_EXPORTS, so an export added to the list is
// checked without touching this file.
ORVO_EXPORTS(ORVO_CHECK_BINDING)
#undef ORVO_CHECK_BINDING

TEST(OrvoHeader, CAndCppAgreeOnRecordLayout)
{
    // Entry i here must describe the same record and field as entry i of orvo_c_layout.
    const size_t expected[] = {
        sizeof(LOGIN_DEVICE_INFO),
        sizeof(RECORD_QUERY_PARAM),
        offsetof(RECORD_QUERY_PARAM, endTime),
        sizeof(RECORD_FILE_INFO),
        offsetof(RECORD_FILE_INFO, deviceChannel),
        sizeof(SEARCH_DEVICE_INFO),
        sizeof(PTZ_CTRL_PARAM),
        sizeof(ALARM_STATE_INFO),
        sizeof(CHANNEL_NAME_CONFIG),
        sizeof(TALK_FORMAT_LIST),
        sizeof(STREAM_FRAME_HEADER),
        sizeof(STREAM_AUDIO_FRAME_HEADER),
        offsetof(STREAM_AUDIO_FRAME_HEADER, length),
    };
    ASSERT_EQ(orvo_c_layout_count, std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(orvo_c_layout[i], expected[i]) << "entry " << i;
    // Fixed offsets pin the layout itself, so a change made identically on both the C and C++
    // sides still fails here.
    EXPECT_EQ(offsetof(RECORD_QUERY_PARAM, endTime), 24u);
    EXPECT_EQ(offsetof(RECORD_FILE_INFO, deviceChannel), 7u);
    EXPECT_EQ(offsetof(STREAM_AUDIO_FRAME_HEADER, length), 6u);
}

TEST(OrvoHeader, ExportTableHasTwentyFiveNamesInOrdinalOrder)
{
    int count = 0;
    // Starting at 0 means the first export must be ordinal 1, and each later one exactly one more,
    // with no gap or repeat.
    int lastOrdinal = 0;
    bool ordered = true;
#define ORVO_COUNT(ordinal, name)            \
    ordered = ordered && ordinal == lastOrdinal + 1; \
    lastOrdinal = ordinal;                   \
    ++count;
    ORVO_EXPORTS(ORVO_COUNT)
#undef ORVO_COUNT
    EXPECT_EQ(count, 25);
    EXPECT_TRUE(ordered);
}

TEST(OrvoHeader, FrameTimePacking)
{
    struct Case {
        int y, mo, d, h, mi, s;
        // Year minus 2000 goes from bit 26 up, month from bit 22, day from 17, hour from 12,
        // minute from 6, second in the low six bits; 2063 gives 63, the largest six-bit value, and
        // years before 2000 pack to 0.
        uint32_t packed;
    } cases[] = {
        {2013, 7, 4, 10, 20, 30, (13u << 26) | (7u << 22) | (4u << 17) | (10u << 12) | (20u << 6) | 30u},
        {2000, 1, 1, 0, 0, 0, (1u << 22) | (1u << 17)},
        {2063, 12, 31, 23, 59, 59, (63u << 26) | (12u << 22) | (31u << 17) | (23u << 12) | (59u << 6) | 59u},
        {1999, 12, 31, 23, 59, 59, 0}, // before 2000: 0
        {1970, 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OrvoPackFrameTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.packed) << c.y;
        // The C build of the packer must give the same word as the C++ one for every case.
        EXPECT_EQ(orvo_c_pack_time(c.y, c.mo, c.d, c.h, c.mi, c.s), c.packed) << c.y;
    }
}
