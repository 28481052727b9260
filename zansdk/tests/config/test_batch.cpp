// Batches: the sizes a lookup sets for n items against the simulated
// device's own rows, the conditions of the request, the item converters
// with their size checks and value maps, and the status list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CfgParam.h"
#include "ConvertBatchParam.h"
#include "bytes_placer.h"
#include "devsim/config_store.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// Batch fills one batch request the way a caller would. n goes to dwIDCount, and the condition
// size goes to both dwCondBufSize and the send buffer's size. The record size goes to
// dwUserOutBufSize on a get and to dwoutBufSize on a set. The {} initialisation leaves every other
// field zero, so pCondBuf and the buffer pointers stay null until a test sets them.
CFG_PARAM Batch(uint32_t command, uint32_t direction, uint32_t n, uint32_t records, uint32_t conditions,
                uint8_t flag2 = 0xFF)
{
    CFG_PARAM p{};
    p.dwDevVersion = 0x040130CF;
    p.dwUserFlag2 = flag2;
    p.dwSdkCommand = command;
    p.dwDirection = direction;
    p.dwIDCount = n;
    p.dwCondBufSize = conditions;
    p.struSendProBuf.dwBufSize = conditions;
    // The lookup test below expects dwoutBufSize to be n * callerSize in both directions. On a get
    // only dwUserOutBufSize is set here, so on that path the lookup itself writes dwoutBufSize.
    if (direction == kDirectionGet)
        p.dwUserOutBufSize = records;
    else
        p.dwoutBufSize = records;
    return p;
}

// memcpy reads the four bytes without needing p to be aligned for float, so the tests can read
// caller images at offsets such as &pz[8] or &cz[1504].
float Float(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

// For each batch-form row of the simulated device's table, the test looks up get and set for n =
// 1, 3 and 256 and checks every size the lookup derives against the row. For example, a counted
// get with n = 3, wireSize w and condSize c expects a temp buffer of 4 + 3w, a request of 4 + 3c,
// a receive buffer of 4 + 3(w + 4) and a status list of 12.
TEST(BatchLookup, SizesForNItemsMatchTheDevicesTable)
{
    for (const devsim::ConfigRecordSpec& s : devsim::ConfigRecordSpecs()) {
        if (s.form != devsim::RecordForm::Batch)
            continue;
        // Presets, cruises and wall lists take any caller sizes.
        const uint32_t any = s.sdkGet != 0 ? s.sdkGet : s.sdkSet;
        // exact is false for rows with a fixedRequest and for commands in 9001-9012 or 1650-1659.
        // Only exact rows get the off-by-one refusals below. `any` picks the get command when the
        // row has one, otherwise the set command.
        const bool exact = s.fixedRequest == 0 && !(any >= 9001 && any <= 9012) && !(any >= 1650 && any <= 1659);
        // A counted answer puts a four-byte count word in front of the get answer, so both the
        // temp and receive sizes of a get gain 4. A set never does.
        const uint32_t countWord = s.countedAnswer ? 4 : 0;
        for (uint32_t n : {1u, 3u, 256u}) {
            for (uint32_t direction : {kDirectionGet, kDirectionSet}) {
                const uint32_t command = direction == kDirectionGet ? s.sdkGet : s.sdkSet;
                // A row with no command for this direction has 0 there and is skipped for that
                // direction only.
                if (command == 0)
                    continue;
                SCOPED_TRACE(testing::Message() << command << " n " << n);
                CFG_PARAM p = Batch(command, direction, n, n * s.callerSize, n * s.condSize);
                ASSERT_EQ(FindCfgCommand(&p), kLookupFound) << LastError();
                EXPECT_EQ(p.dwCommToDVR, direction == kDirectionGet ? s.getCommand : s.setCommand);
                EXPECT_EQ(p.bSendChannel, 0u);
                EXPECT_EQ(p.dwoutBufSize, n * s.callerSize);
                // The temp buffer holds the device image: n wire records, preceded by the count
                // word on counted gets.
                EXPECT_EQ(p.dwTempBufSize, (direction == kDirectionGet ? countWord : 0) + n * s.wireSize);
                EXPECT_EQ(p.dwStatusListSize, n * 4);
                // A row's fixedRequest replaces the computed count word plus n conditions, and a
                // set appends its n wire records after the request. For example, condSize 72 and n
                // = 2 with no fixed request give a get request of 148 bytes.
                const uint32_t request = s.fixedRequest == 0 ? 4 + n * s.condSize : s.fixedRequest;
                EXPECT_EQ(p.struSendProBuf.dwBufSize, request + (direction == kDirectionSet ? n * s.wireSize : 0));
                // A get receives the optional count word plus, for each item, its wire record and
                // a four-byte status word. A set receives only n status words, or nothing on
                // noStatus rows.
                EXPECT_EQ(p.struRecvProBuf.dwBufSize,
                          direction == kDirectionGet ? countWord + n * (s.wireSize + 4) : s.noStatus ? 0 : n * 4);
                if (!exact)
                    continue;
                // Caller sizes one byte off either way, and counts no batch takes.
                for (int delta : {-1, 1}) {
                    CFG_PARAM r = Batch(command, direction, n, n * s.callerSize + delta, n * s.condSize);
                    GetGlobalCtrl()->SetLastError(0);
                    EXPECT_EQ(FindCfgCommand(&r), kLookupFailed);
                    EXPECT_EQ(LastError(), 17u);
                    CFG_PARAM c = Batch(command, direction, n, n * s.callerSize, n * s.condSize + delta);
                    EXPECT_EQ(FindCfgCommand(&c), kLookupFailed);
                }
            }
        }
        // Only counted gets accept the all-items count 0xFFFFFFFF. The same count on the row's set
        // command must fail, and when sdkSet is 0 the lookup of command 0 is expected to fail as
        // well.
        if (s.countedAnswer && s.sdkGet != 0) {
            // Every item: room for 256, a four-byte request, no status list.
            CFG_PARAM all = Batch(s.sdkGet, kDirectionGet, 0xFFFFFFFFu, 0, 0);
            ASSERT_EQ(FindCfgCommand(&all), kLookupFound);
            EXPECT_EQ(all.dwoutBufSize, 256 * s.callerSize);
            EXPECT_EQ(all.dwTempBufSize, 4 + 256 * s.wireSize);
            EXPECT_EQ(all.struSendProBuf.dwBufSize, 4u);
            EXPECT_EQ(all.struRecvProBuf.dwBufSize, 4 + 256 * s.wireSize);
            EXPECT_EQ(all.dwStatusListSize, 0u);
            CFG_PARAM allSet = Batch(s.sdkSet, kDirectionSet, 0xFFFFFFFFu, 0, 0);
            EXPECT_EQ(FindCfgCommand(&allSet), kLookupFailed);
        }
        // A count of 257 fails with 17 on every batch row. 0xFFFFFFFF is tested here only on rows
        // without a counted answer, because counted rows accept it above.
        for (uint32_t n : {257u, 0xFFFFFFFFu}) {
            if (n == 0xFFFFFFFFu && s.countedAnswer)
                continue;
            CFG_PARAM p = Batch(any, s.sdkGet != 0 ? kDirectionGet : kDirectionSet, n, 0, 0);
            GetGlobalCtrl()->SetLastError(0);
            EXPECT_EQ(FindCfgCommand(&p), kLookupFailed) << any;
            EXPECT_EQ(LastError(), 17u);
        }
    }
}

// ConvertCfgCondHostToNet writes pCondBuf's host-order conditions into struSendProBuf in device
// byte order. The three blocks cover its layouts: a count word followed by every condition, a
// count word followed by only the first condition, and one condition alone.
TEST(BatchConditions, RequestsOfEachForm)
{
    // Stream conditions: count word, then each condition (size, id, channel).
    std::vector<uint8_t> conds;
    for (uint32_t i = 0; i < 2; ++i) {
        // Each stream condition is 72 bytes: size word, text at 4, word at 36, and a byte at 40
        // that must not reach the request. In the expected image that byte's place (44) stays
        // zero.
        std::vector<uint8_t> c = Image(72, {Le32(0, 72), Text(4, "stream-" + std::to_string(i)), Le32(36, 10 + i),
                                            Bytes(40, {0xAA})});
        conds.insert(conds.end(), c.begin(), c.end());
    }
    // Prefilling with 0xEE shows any byte the converter skips, because the expected image is zero
    // there. Equality therefore means all 148 bytes were written.
    std::vector<uint8_t> request(4 + 2 * 72, 0xEE);
    CFG_PARAM p = Batch(6021, kDirectionGet, 2, 40, uint32_t(conds.size()));
    p.pCondBuf = conds.data();
    p.struSendProBuf = {request.data(), uint32_t(request.size())};
    ASSERT_EQ(ConvertCfgCondHostToNet(&p), 0);
    // Traced layout: count 2 at 0, then condition i at 4 + 72i with its size at +0, text at +4 and
    // word at +36. So 10 lands at 40 and 11 lands at 112.
    std::vector<uint8_t> expected = Image(4 + 2 * 72, {Be32(0, 2), Be32(4, 72), Text(8, "stream-0"), Be32(40, 10),
                                                       Be32(76, 72), Text(80, "stream-1"), Be32(112, 11)});
    EXPECT_EQ(request, expected);

    // Presets: only the first of four conditions travels; the request is
    // one count word and one condition.
    std::vector<uint8_t> presets;
    for (uint32_t i = 0; i < 4; ++i) {
        std::vector<uint8_t> c = Image(20, {Le32(0, 20), Le32(4, 1 + i), Le32(8, 100 + i)});
        presets.insert(presets.end(), c.begin(), c.end());
    }
    // 24 bytes is the count word plus one 20-byte condition, yet the count word still carries 4,
    // the item count, not the number of conditions sent.
    std::vector<uint8_t> small(24, 0);
    CFG_PARAM q = Batch(3224, kDirectionGet, 4, 0, uint32_t(presets.size()));
    q.pCondBuf = presets.data();
    q.struSendProBuf = {small.data(), uint32_t(small.size())};
    ASSERT_EQ(ConvertCfgCondHostToNet(&q), 0);
    EXPECT_EQ(small, Image(24, {Be32(0, 4), Be32(4, 20), Be32(8, 1), Be32(12, 100)}));

    // 6405: one 28-byte condition without count word.
    std::vector<uint8_t> one = Image(28, {Le32(0, 28), Le32(4, 0x01020304), Le32(8, 7)});
    std::vector<uint8_t> req28(28, 0xEE);
    // The 6405 request is exactly its 28-byte condition, byte-swapped, with no count word in
    // front.
    CFG_PARAM r = Batch(6405, kDirectionGet, 1, 40, 28);
    r.pCondBuf = one.data();
    r.struSendProBuf = {req28.data(), 28};
    ASSERT_EQ(ConvertCfgCondHostToNet(&r), 0);
    EXPECT_EQ(req28, Image(28, {Be32(0, 28), Be32(4, 0x01020304), Be32(8, 7)}));

    // Wrong condition sizes, each with its error; a list shorter than its
    // count is refused before it is read.
    struct Bad {
        uint32_t command;
        uint32_t condSize;
        uint32_t error;
    };
    for (const Bad& b : {Bad{6021, 72, 17}, Bad{3216, 112, 17}, Bad{3224, 20, 6}, Bad{6105, 44, 6}, Bad{6405, 28, 17}}) {
        SCOPED_TRACE(b.command);
        std::vector<uint8_t> cond = Image(b.condSize, {Le32(0, b.condSize + 1)});
        std::vector<uint8_t> out(4 + b.condSize, 0);
        CFG_PARAM x = Batch(b.command, kDirectionGet, 1, 0, b.condSize);
        x.pCondBuf = cond.data();
        x.struSendProBuf = {out.data(), uint32_t(out.size())};
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(ConvertCfgCondHostToNet(&x), -1);
        EXPECT_EQ(LastError(), b.error);
    }
    // dwIDCount 2 with dwCondBufSize 72 states room for one condition only. conds really holds
    // two, so the refusal can come only from comparing the count against the stated size.
    std::vector<uint8_t> out(4 + 2 * 72, 0);
    CFG_PARAM shortList = Batch(6021, kDirectionGet, 2, 40, 72);
    shortList.pCondBuf = conds.data();
    shortList.struSendProBuf = {out.data(), uint32_t(out.size())};
    EXPECT_EQ(ConvertCfgCondHostToNet(&shortList), -1);
}

// ConvertBatchCfgByCmd(command, count, wire, zxr, direction) converts count records. Direction 1
// goes from wire into zxr and direction 0 from zxr into wire, as the 6019/6020 pair shows.
TEST(BatchItems, ConvertersWithTheirMapsAndChecks)
{
    // Schedule: record type 9 reads 6, 7 passes; 6 is sent as 9.
    std::vector<uint8_t> wire = Image(512, {Be32(0, 512), Be32(8, 0x11223344), Be16(12, 0x0102), U8(14, 9),
                                            U8(18, 7), Bytes(40, {1, 2, 3, 4, 9}), Be32(488, 5), U8(501, 3)});
    std::vector<uint8_t> zxr(512, 0xEE);
    ASSERT_EQ(ConvertBatchCfgByCmd(6019, 1, wire.data(), zxr.data(), 1), 0);
    // Words and halves swap to little-endian and plain bytes copy. The record-type bytes at 14 and
    // 44 map 9 to 6, while the 7 at 18 passes unchanged.
    EXPECT_EQ(zxr, Image(512, {Le32(0, 512), Le32(8, 0x11223344), Le16(12, 0x0102), U8(14, 6), U8(18, 7),
                               Bytes(40, {1, 2, 3, 4, 6}), Le32(488, 5), U8(501, 3)}));
    std::vector<uint8_t> back(512, 0xEE);
    // Converting the caller image back gives the wire image byte for byte, so the 6s at 14 and 44
    // go out as 9 again.
    ASSERT_EQ(ConvertBatchCfgByCmd(6020, 1, back.data(), zxr.data(), 0), 0);
    EXPECT_EQ(back, wire);

    // A batch of three whose second item carries a wrong size word: the
    // first stays converted, the call fails.
    std::vector<uint8_t> three(3 * 512, 0);
    for (uint32_t i = 0; i < 3; ++i)
        std::memcpy(&three[i * 512], wire.data(), 512);
    // Item 1's big-endian size word becomes 0x000001F4, twelve short of 512.
    three[512 + 2] = 0x01;
    three[512 + 3] = 0xF4;   // 500
    std::vector<uint8_t> out(3 * 512, 0);
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(ConvertBatchCfgByCmd(6019, 3, three.data(), out.data(), 1), -1);
    EXPECT_EQ(LastError(), 6u);
    // Item 0 was converted before item 1 failed (its type byte is already 6), while item 1's
    // region is still zero. A failing batch therefore keeps the items before the bad one.
    EXPECT_EQ(out[14], 6);
    EXPECT_EQ(out[512], 0);

    // Preset: u16 thousandths against floats.
    std::vector<uint8_t> preset = Image(44, {Be32(0, 44), Be32(4, 3), Be16(8, 1500), Be16(10, 1), Be16(12, 0x0A0B)});
    std::vector<uint8_t> pz(48, 0);
    // The 44-byte wire preset becomes a 48-byte caller record. The size word becomes 48 and the id
    // stays 3. The u16 values at 8 and 10 become floats at 8 and 12 by dividing by 1000 (1500
    // gives 1.5, 1 gives 0.001). The half at 12 moves to 16.
    ASSERT_EQ(ConvertBatchCfgByCmd(3224, 1, preset.data(), pz.data(), 1), 0);
    EXPECT_EQ(pz[0], 48);
    EXPECT_EQ(pz[4], 3);
    EXPECT_FLOAT_EQ(Float(&pz[8]), 1.5f);
    EXPECT_FLOAT_EQ(Float(&pz[12]), 0.001f);
    EXPECT_EQ(pz[16] | pz[17] << 8, 0x0A0B);
    std::vector<uint8_t> pw(44, 0);
    // The set multiplies back and restores all 44 wire bytes, size word included.
    ASSERT_EQ(ConvertBatchCfgByCmd(3224, 1, pw.data(), pz.data(), 0), 0);
    EXPECT_EQ(pw, preset);

    // Cruise: the last of its 32 points, at its own strides on each side.
    std::vector<uint8_t> cruise = Image(1448, {Be32(0, 1448), Be32(4, 2), Be32(8 + 31 * 44, 9), Be16(8 + 31 * 44 + 8, 250),
                                               U8(8 + 31 * 44 + 13, 4), Be16(8 + 31 * 44 + 14, 300)});
    std::vector<uint8_t> cz(1576, 0);
    ASSERT_EQ(ConvertBatchCfgByCmd(3225, 1, cruise.data(), cz.data(), 1), 0);
    EXPECT_EQ(cz[8 + 31 * 48], 9);
    // 250 thousandths become 0.25. The byte at wire +13 moves to +17 and the half at +14 moves to
    // +18, each shifted by the wider float field.
    EXPECT_FLOAT_EQ(Float(&cz[8 + 31 * 48 + 8]), 0.25f);
    EXPECT_EQ(cz[8 + 31 * 48 + 17], 4);
    EXPECT_EQ(cz[8 + 31 * 48 + 18] | cz[8 + 31 * 48 + 19] << 8, 300);

    // Multi-stream: kind 2 keeps bit 7 of the mode byte; each record by itself.
    std::vector<uint8_t> ms(2 * 116, 0);
    std::vector<uint8_t> first = Image(116, {Be32(0, 116), Be32(4, 2), U8(8, 0x81), U8(9, 5), Be16(20, 0x0304)});
    std::vector<uint8_t> second = Image(116, {Be32(0, 116), Be32(4, 2), U8(8, 0x03)});
    std::memcpy(&ms[0], first.data(), 116);
    std::memcpy(&ms[116], second.data(), 116);
    std::vector<uint8_t> mz(2 * 116, 0);
    ASSERT_EQ(ConvertBatchCfgByCmd(3216, 2, ms.data(), mz.data(), 1), 0);
    // With kind 2, a get turns 0x81 into 0x80 and, in the second record, 0x03 into 0x01. Byte 9
    // and the half at 20 convert as usual.
    EXPECT_EQ(mz[8], 0x80);
    EXPECT_EQ(mz[9], 5);
    EXPECT_EQ(mz[20] | mz[21] << 8, 0x0304);
    EXPECT_EQ(mz[116 + 8], 0x01);
    // Another kind maps the whole byte: 0 is sent as 1, anything else as 3.
    mz[4] = 1;
    mz[8] = 0x80;
    std::vector<uint8_t> mw(2 * 116, 0);
    ASSERT_EQ(ConvertBatchCfgByCmd(3217, 2, mw.data(), mz.data(), 0), 0);
    EXPECT_EQ(mw[8], 3);
    EXPECT_EQ(mw[116 + 8], 0x03);
    // Record 1's caller size word 115 is one short of 116. The whole set fails with 6 even though
    // record 0 is valid.
    mz[116] = 115;
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(ConvertBatchCfgByCmd(3217, 2, mw.data(), mz.data(), 0), -1);
    EXPECT_EQ(LastError(), 6u);

    // Stream source: the kind byte picks the address form, the URL form or
    // nothing further.
    std::vector<uint8_t> addr = Image(260, {Be32(0, 260), U8(4, 0), U8(8, 1), U8(9, 2), Text(12, "name"),
                                            Bytes(124, {100, 1, 168, 192}), Be16(148, 8000), Be32(152, 77)});
    std::vector<uint8_t> sz(304, 0);
    ASSERT_EQ(ConvertBatchCfgByCmd(6017, 0, addr.data(), sz.data(), 1), 0);   // count 0: one record
    EXPECT_EQ(sz[0] | sz[1] << 8, 304);
    EXPECT_STREQ(reinterpret_cast<const char*>(&sz[12]), "name");
    EXPECT_STREQ(reinterpret_cast<const char*>(&sz[124]), "192.168.1.100");
    EXPECT_EQ(sz[268] | sz[269] << 8, 8000);
    EXPECT_EQ(sz[272], 77);
    std::vector<uint8_t> url = Image(260, {Be32(0, 260), U8(4, 4), U8(8, 1), Text(9, "rtsp://127.0.0.1/a")});
    // sz still holds the address text from the previous call, so sz[124] being 0 shows that the
    // URL form clears it.
    ASSERT_EQ(ConvertBatchCfgByCmd(6017, 1, url.data(), sz.data(), 1), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&sz[9]), "rtsp://127.0.0.1/a");
    EXPECT_EQ(sz[124], 0);
    std::vector<uint8_t> other = url;
    other[4] = 7;
    // Kind 7 copies only the kind byte and byte 8. sz[9] is zero although the URL call had written
    // text there, so the rest of the record is cleared.
    ASSERT_EQ(ConvertBatchCfgByCmd(6017, 1, other.data(), sz.data(), 1), 0);
    EXPECT_EQ(sz[4], 7);
    EXPECT_EQ(sz[8], 1);
    EXPECT_EQ(sz[9], 0);

    // Default video: six words, the first one too, and no size check.
    std::vector<uint8_t> dv = Image(36, {Be32(0, 1), Be32(20, 6), U8(24, 0xFF)});
    std::vector<uint8_t> dz(36, 0xEE);
    ASSERT_EQ(ConvertBatchCfgByCmd(6105, 1, dv.data(), dz.data(), 1), 0);
    EXPECT_EQ(dz, Image(36, {Le32(0, 1), Le32(20, 6)}));

    // 6023 is not handled by this converter and returns -2, which is distinct from the -1 of a
    // refused record.
    EXPECT_EQ(ConvertBatchCfgByCmd(6023, 1, dv.data(), dz.data(), 1), -2);
}

// ConvertStatusList reads n big-endian device words and writes n SDK codes: device 1 becomes 0 and
// 13 becomes 23. The -5 prefill shows that every entry is written, and a null word list returns
// -1.
TEST(BatchStatus, DeviceWordsBecomeSdkCodes)
{
    std::vector<int32_t> list(3, -5);
    std::vector<uint8_t> words = Image(12, {Be32(0, 1), Be32(4, 1), Be32(8, 1)});
    ASSERT_EQ(ConvertStatusList(3, words.data(), list.data()), 0);
    EXPECT_EQ(list, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(LastError(), 0u);
    words = Image(12, {Be32(0, 1), Be32(4, 13), Be32(8, 1)});
    ASSERT_EQ(ConvertStatusList(3, words.data(), list.data()), 0);
    EXPECT_EQ(list, (std::vector<int32_t>{0, 23, 0}));
    EXPECT_EQ(ConvertStatusList(3, nullptr, list.data()), -1);
}
