// The PTZ and playback stores against records packed by hand in Python from
// their documented byte layouts: what goes in comes back byte-equal, and
// counts beyond the arrays never overrun them.
#include "data/datamanage.h"
#include "data/playbackdatamanage.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::SourceDir;
using halvex::test::TempDir;

namespace {

// Runs the packing script once per test into a fresh folder; when CI is "true" a missing python3
// is a failure, and anywhere else the test is skipped.
class PackedRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HasProgram("python3")) {
            // FAIL() returns from SetUp, so the skip below is not reached.
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
                FAIL() << "python3 is missing";
            GTEST_SKIP() << "python3 missing";
        }
        const auto r = RunCommand({"python3", SourceDir() + "/halvex3/tests/data/pack_records.py", dir.path()});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    // A file of the wrong size is reported, but the copy is clamped to the smaller size, so a
    // short file leaves the remaining bytes zero and a long file is cut off.
    template <typename T>
    T Load(const std::string& name)
    {
        const std::string bytes = ReadFile(dir.file(name));
        EXPECT_EQ(bytes.size(), sizeof(T)) << name;
        T record{};
        std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(T)));
        return record;
    }

    // A partial record at the end of the file is reported and dropped by the integer division.
    template <typename T>
    std::vector<T> LoadArray(const std::string& name)
    {
        const std::string bytes = ReadFile(dir.file(name));
        EXPECT_EQ(bytes.size() % sizeof(T), 0u) << name;
        std::vector<T> items(bytes.size() / sizeof(T));
        std::memcpy(items.data(), bytes.data(), items.size() * sizeof(T));
        return items;
    }

    // Copies the raw bytes, padding included, so that two records can be compared byte for byte;
    // from skips a leading part of the record.
    template <typename T>
    static std::string Bytes(const T& record, size_t from = 0)
    {
        return std::string(reinterpret_cast<const char*>(&record) + from, sizeof(T) - from);
    }

    TempDir dir;
};

// Records too large for the stack of a test thread under the sanitizers.
template <typename T>
std::unique_ptr<T> Zeroed()
{
    auto p = std::make_unique<T>();
    // The memset makes every byte zero, padding included, so that byte comparisons never see
    // leftover values.
    std::memset(p.get(), 0, sizeof(T));
    return p;
}

PTZ_POINT Point(uint8_t preset, const char* name = "", uint8_t stay = 0)
{
    PTZ_POINT p{};
    p.preset = preset;
    p.stayTime = stay;
    // Copying the full field length leaves no terminator when the name fills the field, matching
    // the packed 31-byte names.
    std::strncpy(p.name, name, sizeof(p.name));
    return p;
}

PTZ_TOUR_POINT TourPoint(uint16_t tour, uint8_t preset)
{
    PTZ_TOUR_POINT t{};
    t.wTour = tour;
    t.point = Point(preset);
    return t;
}

bool AddTourPoint(CDataManage& store, const std::string& key, uint16_t tour, uint8_t preset)
{
    const PTZ_TOUR_POINT point = TourPoint(tour, preset);
    return store.AddPtzTourPoint(key, &point);
}

// An unknown key gives an empty vector; the count is read back from the store's copy of the list.
std::vector<int> Presets(const CDataManage& store, const std::string& key)
{
    auto list = Zeroed<PTZ_PRESET_LIST>();
    std::vector<int> out;
    if (!store.GetPtzPresetList(key, list.get()))
        return out;
    for (int i = 0; i < list->count; ++i)
        out.push_back(list->points[i].preset);
    return out;
}

// The return value is ignored, so an unknown tour also gives an empty vector.
std::vector<int> TourPresets(const CDataManage& store, const std::string& key, int tour)
{
    std::vector<PTZ_POINT> points;
    store.GetPtzTourPointVector(key, tour, &points);
    std::vector<int> out;
    for (const PTZ_POINT& p : points)
        out.push_back(p.preset);
    return out;
}

} // namespace

TEST_F(PackedRecords, PresetAndTourListsComeBackByteEqual)
{
    CDataManage store;
    const auto presets = std::make_unique<PTZ_PRESET_LIST>(Load<PTZ_PRESET_LIST>("presets.bin"));
    // The list is passed by reference and presets by pointer, as the store's setters declare.
    store.SetPtzPresetList("7:1", *presets);
    auto back = Zeroed<PTZ_PRESET_LIST>();
    ASSERT_TRUE(store.GetPtzPresetList("7:1", back.get()));
    EXPECT_EQ(Bytes(*back, 4), Bytes(*presets, 4));  // the first word is not kept
    // Looked up by preset number; preset 2 is the file's second point.
    const auto one = store.GetPtzPreset("7:1", 2);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(Bytes(*one), Bytes(presets->points[1]));  // 31-byte name, no terminator

    const auto tours = std::make_unique<PTZ_TOUR_LIST>(Load<PTZ_TOUR_LIST>("tours.bin"));
    store.SetPtzTourList("7:1", tours.get());
    auto rebuilt = Zeroed<PTZ_TOUR_LIST>();
    // Each tour's number is copied first, and GetPtzTourPoints then fills in its points and count.
    rebuilt->count = 2;
    for (int i = 0; i < 2; ++i) {
        rebuilt->tours[i].tour = tours->tours[i].tour;
        store.GetPtzTourPoints("7:1", tours->tours[i].tour, &rebuilt->tours[i]);
    }
    // Byte equality from offset 4 covers the tour numbers, counts and points of both tours.
    EXPECT_EQ(Bytes(*rebuilt, 4), Bytes(*tours, 4));
    EXPECT_EQ(TourPresets(store, "7:1", 1), (std::vector<int>{1, 2, 1}));  // a tour may repeat a preset
}

TEST_F(PackedRecords, HostileCountsAreBounded)
{
    CDataManage store;
    const auto presets = std::make_unique<PTZ_PRESET_LIST>(Load<PTZ_PRESET_LIST>("presets_300.bin"));
    ASSERT_EQ(presets->count, 300);
    store.SetPtzPresetList("1:0", *presets);
    auto back = Zeroed<PTZ_PRESET_LIST>();
    ASSERT_TRUE(store.GetPtzPresetList("1:0", back.get()));
    // A stored count of 300 is read back as 256, and the point arrays still match in full.
    EXPECT_EQ(back->count, 256);
    EXPECT_EQ(Bytes(back->points), Bytes(presets->points));

    const auto tours = std::make_unique<PTZ_TOUR_LIST>(Load<PTZ_TOUR_LIST>("tours_40.bin"));
    ASSERT_EQ(tours->count, 40);
    ASSERT_EQ(tours->tours[0].count, 70);
    store.SetPtzTourList("1:0", tours.get());
    std::vector<PTZ_POINT> points;
    // Tour 31's count in the packed record exceeds 64, and only 64 points come back; tours past
    // the 32nd are ignored although the record's count is 40.
    EXPECT_EQ(store.GetPtzTourPointVector("1:0", 31, &points), 64);
    EXPECT_EQ(store.GetPtzTourPointVector("1:0", 32, &points), 0);  // beyond the 32 tours of the record
    // Adding to a full tour is refused, so it always fits PTZ_TOUR.points.
    const PTZ_TOUR_POINT extra = TourPoint(31, 5);
    // Tour 31 already holds 64 points, so one more is refused.
    EXPECT_FALSE(store.AddPtzTourPoint("1:0", &extra));
    auto tour = Zeroed<PTZ_TOUR>();
    tour->count = 0x0100;  // the high byte is the caller's and stays
    store.GetPtzTourPoints("1:0", 31, tour.get());
    // Only the low byte of count is written: 0x0100 with 64 (0x40) in the low byte gives 0x0140,
    // or 320.
    EXPECT_EQ(tour->count, 0x0100 + 64);
    EXPECT_EQ(Bytes(tour->points), Bytes(tours->tours[31].points));

    PTZ_PRESET_LIST negative{};
    negative.count = -5;
    // The list empties, yet the channel stays known as having presets.
    store.SetPtzPresetList("1:0", negative);  // read as no preset: the list empties
    EXPECT_TRUE(Presets(store, "1:0").empty());
    EXPECT_TRUE(store.HasPtzPresets("1:0"));
}

TEST(PtzStore, PresetsKeepTheirPlace)
{
    CDataManage store;
    EXPECT_FALSE(store.HasPtzPresets("3:0"));
    EXPECT_TRUE(Presets(store, "3:0").empty());
    auto untouched = Zeroed<PTZ_PRESET_LIST>();
    untouched->count = 42;
    // An unknown key returns false and leaves the caller's list untouched, count 42 included.
    EXPECT_FALSE(store.GetPtzPresetList("3:0", untouched.get()));
    EXPECT_EQ(untouched->count, 42);

    const PTZ_POINT first = Point(3, "old");
    const PTZ_POINT other = Point(4);
    const PTZ_POINT second = Point(3, "new");
    store.SetPtzPreset("3:0", &first);
    store.SetPtzPreset("3:0", &other);
    // A preset number already stored is replaced in its place, so the order stays 3, 4 and the
    // name becomes "new".
    store.SetPtzPreset("3:0", &second);
    EXPECT_EQ(Presets(store, "3:0"), (std::vector<int>{3, 4}));
    EXPECT_STREQ(store.GetPtzPreset("3:0", 3)->name, "new");
    EXPECT_FALSE(store.GetPtzPreset("3:0", 5).has_value());

    // A list adds and overwrites; only an empty list removes.
    PTZ_PRESET_LIST onFive{};
    onFive.count = 2;
    onFive.points[0] = Point(1, "a");
    onFive.points[1] = Point(5);
    store.SetPtzPresetList("3:1", onFive);
    PTZ_PRESET_LIST list{};
    list.count = 2;
    list.points[0] = Point(1, "b");
    list.points[1] = Point(2);
    // Preset 1 is overwritten in place and preset 2 is appended after 5, giving 1, 5, 2.
    store.SetPtzPresetList("3:1", list);
    EXPECT_EQ(Presets(store, "3:1"), (std::vector<int>{1, 5, 2}));
    EXPECT_STREQ(store.GetPtzPreset("3:1", 1)->name, "b");
    // Removed by the point's preset number, 1.
    store.DelPtzPreset("3:1", &list.points[0]);
    EXPECT_EQ(Presets(store, "3:1"), (std::vector<int>{5, 2}));
    PTZ_PRESET_LIST empty{};
    // An empty list removes every preset, but the channel is still known.
    store.SetPtzPresetList("3:1", empty);
    EXPECT_TRUE(Presets(store, "3:1").empty());
    EXPECT_TRUE(store.HasPtzPresets("3:1"));

    // A copy handed out does not follow later changes.
    const auto copy = store.GetPtzPreset("3:0", 3);
    // Overwrites preset 3 with the name "old", which the copy taken above must not show.
    store.SetPtzPreset("3:0", &first);
    EXPECT_STREQ(copy->name, "new");
}

TEST(PtzStore, ToursAndTheirPoints)
{
    CDataManage store;
    // Tour 1 gets presets 1, 4, 2, 4 and tour 2 gets 4, 3.
    for (uint8_t preset : {1, 4, 2, 4})
        AddTourPoint(store, "5:0", 1, preset);
    for (uint8_t preset : {4, 3})
        AddTourPoint(store, "5:0", 2, preset);
    const PTZ_POINT four = Point(4);
    // Removes every occurrence of preset 4 from every tour of the channel.
    store.DelPresetFromTours("5:0", &four);
    EXPECT_EQ(TourPresets(store, "5:0", 1), (std::vector<int>{1, 2}));
    EXPECT_EQ(TourPresets(store, "5:0", 2), (std::vector<int>{3}));

    const PTZ_TOUR_POINT absent = TourPoint(1, 9);
    // An index of -1 removes by preset number; preset 9 is in no tour, so nothing changes.
    store.DelPtzTourPoint("5:0", &absent, -1);
    store.DelPtzTourPoint("5:0", &absent, 2);  // index == count: nothing
    EXPECT_EQ(TourPresets(store, "5:0", 1), (std::vector<int>{1, 2}));
    store.DelPtzTourPoint("5:0", &absent, 0);  // by position, whatever the preset
    EXPECT_EQ(TourPresets(store, "5:0", 1), (std::vector<int>{2}));
    const PTZ_TOUR_POINT two = TourPoint(1, 2);
    // By preset number: the 2 left in tour 1 goes.
    store.DelPtzTourPoint("5:0", &two, -1);
    EXPECT_TRUE(TourPresets(store, "5:0", 1).empty());
    store.DelPtzTour("5:0", 2);
    // A null output vector is accepted here, and the deleted tour reports 0 points.
    EXPECT_EQ(store.GetPtzTourPointVector("5:0", 2, nullptr), 0);
    // The channel entry survives while tour 1 still exists, empty as it is.
    EXPECT_TRUE(store.HasPtzTours("5:0"));
    store.ClearPtzTours("5:0");
    EXPECT_FALSE(store.HasPtzTours("5:0"));

    // No tours: the channel is known to have none. Tours without points: the
    // channel has no entry at all.
    PTZ_TOUR_LIST none{};
    store.SetPtzTourList("5:1", &none);
    EXPECT_TRUE(store.HasPtzTours("5:1"));
    for (int tour : {0, 1, 31, 65535})
        EXPECT_TRUE(TourPresets(store, "5:1", tour).empty());
    PTZ_TOUR_LIST hollow{};
    hollow.count = 2;
    hollow.tours[0].tour = 1;
    hollow.tours[1].tour = 2;
    store.SetPtzTourList("5:2", &hollow);
    EXPECT_FALSE(store.HasPtzTours("5:2"));
}

// Readers get copies while the configuration thread rewrites the lists; run
// under the sanitizers this shows no access to freed points.
TEST(PtzStore, ReadersAndAWriterAtOnce)
{
    CDataManage store;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        auto list = Zeroed<PTZ_PRESET_LIST>();
        list->count = 100;
        for (int i = 0; i < 100; ++i)
            list->points[i] = Point(static_cast<uint8_t>(i));
        PTZ_TOUR_LIST empty{};
        for (int round = 0; round < 300; ++round) {
            // Each round alternates a full list, an empty list, one tour point and an empty tour
            // list, so readers see every state.
            store.SetPtzPresetList("1:1", *list);
            store.SetPtzPresetList("1:1", PTZ_PRESET_LIST{});
            AddTourPoint(store, "1:1", 1, 1);
            store.SetPtzTourList("1:1", &empty);
        }
        done = true;
    });
    std::vector<PTZ_POINT> points;
    auto list = Zeroed<PTZ_PRESET_LIST>();
    // Reads until the writer finishes or 100000 iterations pass, whichever comes first.
    for (int i = 0; i < 100000 && !done; ++i) {
        store.GetPtzPreset("1:1", 50);
        store.GetPtzPresetList("1:1", list.get());
        // The count a reader copies is never above 256, even while the list is being replaced.
        ASSERT_LE(list->count, 256);
        store.GetPtzTourPointVector("1:1", 1, &points);
    }
    writer.join();
}

TEST_F(PackedRecords, PlaybackStoreKeepsRecordsByteEqual)
{
    // One shared instance, so keys stored here stay visible to later tests in the same process.
    CPlayBackDataManage& store = *CPlayBackDataManage::GetInstance();
    EXPECT_EQ(&store, CPlayBackDataManage::GetInstance());

    const RECORD_QUERY_PARAM query = Load<RECORD_QUERY_PARAM>("query.bin");
    // These calls return 0 on success and -1 when the key is absent.
    ASSERT_EQ(store.SetRecordQuery(11, &query), 0);
    RECORD_QUERY_PARAM queryBack{};
    ASSERT_EQ(store.GetRecordQuery(11, &queryBack), 0);
    EXPECT_EQ(Bytes(queryBack), Bytes(query));
    EXPECT_EQ(store.DelRecordQuery(11), 0);
    EXPECT_EQ(store.GetRecordQuery(11, &queryBack), -1);
    // Deleting an unknown query returns 0, unlike DelRecordResult below, which returns -1.
    EXPECT_EQ(store.DelRecordQuery(12345), 0);

    const std::vector<RECORD_FILE_INFO> items = LoadArray<RECORD_FILE_INFO>("items.bin");
    ASSERT_EQ(items.size(), 3u);
    QH_Record_Result_Info result;
    result.nThisCount = 3;
    result.items = items;
    ASSERT_EQ(store.SetRecordResult(11, &result), 0);
    result.items.clear();  // the store holds its own copy
    QH_Record_Result_Info resultBack;
    ASSERT_EQ(store.GetRecordResult(11, &resultBack), 0);
    // nCount follows the number of items: 3 here, then 1 after the overwrite with one item,
    // although nThisCount stays 3.
    EXPECT_EQ(resultBack.nCount, 3);
    EXPECT_EQ(resultBack.nThisCount, 3);
    ASSERT_EQ(resultBack.items.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Bytes(resultBack.items[i]), Bytes(items[i])) << i;
    // Overwriting frees the old items (the sanitizer build sees no leak).
    result.items = {items[0]};
    ASSERT_EQ(store.SetRecordResult(11, &result), 0);
    ASSERT_EQ(store.GetRecordResult(11, &resultBack), 0);
    EXPECT_EQ(resultBack.nCount, 1);
    EXPECT_EQ(store.DelRecordResult(11), 0);
    EXPECT_EQ(store.GetRecordResult(11, &resultBack), -1);
    EXPECT_EQ(store.DelRecordResult(11), -1);

    PLAYBACK_FILE_INFO file;
    file.nPlayId = 900;
    file.lDevID = 12;
    file.nChannel = 3;
    file.nWindow = 2;
    file.nWndToken = 3;
    file.items = items;
    file.bShowAfterDownload = true;
    ASSERT_EQ(store.SetPlaybackFileInfo(900, file), 0);
    // Runs the lambda only on an existing entry and reports whether one existed.
    EXPECT_TRUE(store.UpdatePlaybackFileInfo(900, [](PLAYBACK_FILE_INFO& f) { f.nCurIndex = 2; }));
    EXPECT_FALSE(store.UpdatePlaybackFileInfo(901, [](PLAYBACK_FILE_INFO& f) { f.nCurIndex = 9; }));
    const auto fileBack = store.GetPlaybackFileInfo(900);
    ASSERT_TRUE(fileBack.has_value());
    EXPECT_EQ(fileBack->nCurIndex, 2);
    // Never set in this test, so -1 is the value the entry is left with.
    EXPECT_EQ(fileBack->nPartnerWindow, -1);
    EXPECT_TRUE(fileBack->bShowAfterDownload);
    EXPECT_FALSE(fileBack->bNotOpenFile);
    ASSERT_EQ(fileBack->items.size(), 3u);
    // nCurIndex 2, set through the update, selects the third packed item.
    EXPECT_EQ(Bytes(fileBack->items[fileBack->nCurIndex]), Bytes(items[2]));
    EXPECT_EQ(store.DelPlaybackFileInfo(900), 0);
    EXPECT_EQ(store.DelPlaybackFileInfo(900), -1);
    EXPECT_FALSE(store.GetPlaybackFileInfo(900).has_value());

    const PLAYBACK_TIME_INFO time = Load<PLAYBACK_TIME_INFO>("time.bin");
    ASSERT_EQ(store.SetPlaybackTimeInfo(901, &time), 0);
    // A null record is refused with -1.
    EXPECT_EQ(store.SetPlaybackTimeInfo(902, nullptr), -1);
    const auto timeBack = store.GetPlaybackTimeInfo(901);
    ASSERT_TRUE(timeBack.has_value());
    EXPECT_EQ(Bytes(*timeBack), Bytes(time));
    EXPECT_EQ(store.DelPlaybackTimeInfo(901), 0);
    EXPECT_EQ(store.DelPlaybackTimeInfo(901), -1);

    PLAYBACK_SVAC_INFO svacBack{};
    // Before any set, the get returns -1.
    EXPECT_EQ(store.GetPlaybackSvacInfo(3, &svacBack), -1);
    const PLAYBACK_SVAC_INFO svac = Load<PLAYBACK_SVAC_INFO>("svac.bin");
    store.SetPlaybackSvacInfo(3, svac);
    ASSERT_EQ(store.GetPlaybackSvacInfo(3, &svacBack), 0);
    EXPECT_EQ(Bytes(svacBack), Bytes(svac));
}
