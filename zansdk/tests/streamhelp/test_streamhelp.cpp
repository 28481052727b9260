// The stream helpers shared by the device library and the stream client:
// the describe header text, the converter handle table and the counted
// loader.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConvertHandleTable.h"
#include "CountedLoader.h"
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

namespace {

// A module is a counter of frees; entries resolve to the name itself.
void* ResolveName(void*, const char* name) { return const_cast<char*>(name); }
void CountFree(void* module) { ++*static_cast<int*>(module); }

}  // namespace

TEST(CountedLoader, FirstLoadOpensLastUnloadFreesAndAFailedStartFollowsThePolicy)
{
    static const char* const names[] = {"a", "b"};
    for (auto policy : {CCountedLoader::OnStartFailure::kUndoLoad, CCountedLoader::OnStartFailure::kKeepCounted}) {
        SCOPED_TRACE(policy == CCountedLoader::OnStartFailure::kUndoLoad ? "undo" : "keep");
        CCountedLoader loader(names, 2, {&ResolveName, &CountFree}, policy);
        int frees = 0, opens = 0, users = -1;
        auto open = [&]() -> void* { ++opens; return &frees; };

        EXPECT_EQ(loader.Load([]() -> void* { return nullptr; }, nullptr, nullptr, &users), CCountedLoader::kLoadFailed);
        EXPECT_EQ(users, 0);
        EXPECT_EQ(loader.Unload(), 0) << "nothing to unload after a failed open";

        EXPECT_EQ(loader.Load(open, nullptr, nullptr, &users), CCountedLoader::kLoaded);
        EXPECT_EQ(loader.Load(open, nullptr, nullptr, &users), CCountedLoader::kAlreadyLoaded);
        EXPECT_EQ(users, 2);
        EXPECT_EQ(opens, 1);
        EXPECT_STREQ(static_cast<const char*>(loader.Entry(1)), "b");
        int finished = 0;
        EXPECT_EQ(loader.Unload([&] { ++finished; }), 2);
        EXPECT_EQ(finished + frees, 0) << "a user is left";
        EXPECT_EQ(loader.Unload([&] { finished += frees == 0; }), 1);
        EXPECT_EQ(finished, 1) << "finished while the module was still there";
        EXPECT_EQ(frees, 1);
        EXPECT_FALSE(loader.IsLoaded());
        EXPECT_EQ(loader.Entry(0), nullptr);

        // A failed start: undone (freed, nobody counted) or kept for the caller's unload.
        void* bound = nullptr;
        EXPECT_EQ(loader.Load(open, [&](void* m) { bound = m; }, [] { return false; }, &users),
                  CCountedLoader::kStartFailed);
        EXPECT_EQ(bound, &frees);
        const bool undo = policy == CCountedLoader::OnStartFailure::kUndoLoad;
        EXPECT_EQ(users, undo ? 0 : 1);
        EXPECT_EQ(frees, undo ? 2 : 1);
        EXPECT_EQ(loader.IsLoaded(), !undo);
        EXPECT_EQ(loader.Unload(), undo ? 0 : 1);
        EXPECT_EQ(frees, 2);
    }
}
