// The stream helpers shared by the device library and the stream client:
// the describe header text and the converter handle table.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConvertHandleTable.h"
#include "StreamHeaderText.h"

TEST(StreamHeaderText, HexPairsBecomeTheFortyHeaderBytes)
{
    uint8_t header[kStreamHeaderLength] = {};
    EXPECT_EQ(ConvertStrToStreamHeader(nullptr, header), -1);
    EXPECT_EQ(ConvertStrToStreamHeader("00", nullptr), -1);
    EXPECT_EQ(ConvertStrToStreamHeader("", header), -1);
    EXPECT_EQ(ConvertStrToStreamHeaderN("0A", 0, header), -1);

    std::string text;
    for (int i = 0; i < 40; ++i) {
        static const char* digits = "0123456789ABCDEF";
        text += digits[(i * 7) % 16];
        text += digits[(i * 3 + 1) % 16];
    }
    text += "FFFF";  // beyond 80 characters: not read
    ASSERT_EQ(ConvertStrToStreamHeader(text.c_str(), header), 0);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(header[i], ((i * 7) % 16) << 4 | ((i * 3 + 1) % 16)) << i;

    // Only upper-case hex counts; anything else is 0. A short text ends early.
    uint8_t shortHeader[kStreamHeaderLength] = {};
    ASSERT_EQ(ConvertStrToStreamHeader("a1G2F", shortHeader), 0);
    EXPECT_EQ(shortHeader[0], 0x01);
    EXPECT_EQ(shortHeader[1], 0x02);
    EXPECT_EQ(shortHeader[2], 0xF0);
    EXPECT_EQ(shortHeader[3], 0x00);

    // The length bound keeps the read inside what was delivered.
    const char delivered[6] = {'1', '2', '3', '4', '5', '6'};  // no terminator
    uint8_t bounded[kStreamHeaderLength] = {};
    ASSERT_EQ(ConvertStrToStreamHeaderN(delivered, sizeof(delivered), bounded), 0);
    EXPECT_EQ(std::vector<uint8_t>(bounded, bounded + 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x00}));
}

TEST(ConvertHandleTable, SlotsAcrossChunks)
{
    int objects[CConvertHandleTable::kChunkSlots + 2];
    std::vector<int> indices;
    for (auto& o : objects)
        indices.push_back(CConvertHandleTable::Add(&o));
    for (size_t i = 0; i < indices.size(); ++i) {
        EXPECT_EQ(indices[i], static_cast<int>(i));
        EXPECT_EQ(CConvertHandleTable::Get(indices[i]), &objects[i]);
    }
    // The lowest empty slot is reused.
    CConvertHandleTable::Remove(3);
    EXPECT_EQ(CConvertHandleTable::Get(3), nullptr);
    int other = 0;
    EXPECT_EQ(CConvertHandleTable::Add(&other), 3);
    EXPECT_EQ(CConvertHandleTable::Get(3), &other);
    // Outside the table: nothing, and removing there does nothing.
    EXPECT_EQ(CConvertHandleTable::Get(-1), nullptr);
    EXPECT_EQ(CConvertHandleTable::Get(intptr_t{CConvertHandleTable::kChunkSlots} * CConvertHandleTable::kMaxChunks),
              nullptr);
    EXPECT_EQ(CConvertHandleTable::Get(1000), nullptr);  // a chunk never made
    CConvertHandleTable::Remove(-1);
    CConvertHandleTable::Remove(1 << 30);
    for (int i : indices)
        CConvertHandleTable::Remove(i);
    EXPECT_EQ(CConvertHandleTable::Get(CConvertHandleTable::kChunkSlots), nullptr);
}
