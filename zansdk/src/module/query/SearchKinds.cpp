// The command kinds of the record-file and log searches: what each keeps of
// its condition, the request body it sends, the size of its wire items and
// how one item becomes the caller's record. Wire words are big-endian.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ConvertAbilityList.h"
#include "ConvertSharedParam.h"
#include "ConvertVcaRule.h"
#include "ConvertVcaSearch.h"
#include "FieldConvert.h"
#include "query/NetSearch.h"
#include "ByteOrder.h"
#include "lux_text.h"

namespace {

using byteorder::GetBe16;
using byteorder::GetBe32;
using byteorder::GetHost16;
using byteorder::GetHost32;
using byteorder::PutBe16;
using byteorder::PutBe32;
using byteorder::PutHost16;
using byteorder::PutHost32;

// Host words of the condition to network words of the request.
void WordsToWire(const uint8_t* cond, uint8_t* out, int count)
{
    // Reads each 4-byte word in host order and writes it big-endian at the same offset, so count
    // 12 covers 48 bytes of both buffers.
    for (int i = 0; i < count; ++i)
        PutBe32(out + 4 * i, GetHost32(cond + 4 * i));
}
// Network words of an item to host words of the result.
void WordsToHost(const uint8_t* wire, uint8_t* out, int count)
{
    // The inverse of WordsToWire: each big-endian 4-byte word of the item becomes a host-order
    // word at the same offset of the result.
    for (int i = 0; i < count; ++i)
        PutHost32(out + 4 * i, GetBe32(wire + 4 * i));
}
void WireTime(const uint8_t* wire, uint8_t* out)
{
    // The four stored bytes go into a local buffer because the converter takes a writable pointer
    // and the stored item is const.
    uint8_t copy[4];
    std::memcpy(copy, wire, 4);
    zcfg::ConvertDateTime(copy, reinterpret_cast<ZXR_TIME*>(out), 1, 1);
}
void TimeToWire(const uint8_t* time, uint8_t* out)
{
    // The caller's bytes are copied into a typed local, so no ZXR_TIME is read through a byte
    // pointer of unknown alignment.
    ZXR_TIME t;
    std::memcpy(&t, time, sizeof t);
    zcfg::ConvertDateTime(out, &t, 0, 1);
}
void IpToSdk(const uint8_t* wire, uint8_t* out)
{
    // The wire address is copied for the same reason as in WireTime: the converter needs a
    // writable source.
    uint8_t copy[zcfg::kInterIpAddrSize];
    std::memcpy(copy, wire, sizeof copy);
    // The result starts zeroed, so whatever the converter leaves unset reaches the caller's record
    // as zero.
    ZXR_IPADDR addr = {};
    zcfg::ConvertIpAddr(copy, &addr, 1, 0);
    std::memcpy(out, &addr, sizeof addr);
}
void IpToWire(const uint8_t* sdk, uint8_t* out)
{
    // A typed local for the caller's address, filled by memcpy to avoid reading the struct through
    // a byte pointer.
    ZXR_IPADDR addr;
    std::memcpy(&addr, sdk, sizeof addr);
    zcfg::ConvertIpAddr(out, &addr, 0, 0);
}
// Cells of one byte each (1 = set) to bits, least significant first.
void CellsToBits(const uint8_t* cells, int count, uint8_t* out)
{
    // Bits are only ever set, never cleared, so out must be zero beforehand; a cell holding
    // anything other than 1 leaves its bit alone. Example: cell 11 set gives out[1] |= 0x08.
    for (int c = 0; c < count; ++c) {
        if (cells[c] == 1)
            out[c / 8] = uint8_t(out[c / 8] | (1u << (c % 8)));
    }
}
int LocalBiasMinutes()
{
    // Takes the offset of local time from UTC now, at the moment the request is built.
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    // tm_gmtoff is seconds east of UTC; the bias is its negation in minutes, so UTC+8 (28800 s)
    // gives -480.
    return int(-local.tm_gmtoff / 60);
}

// ---- requests ----

uint32_t BuildRecord80(const uint8_t* c, uint8_t* o)
{
    // Words 0 and 1 go as they are, word 3 (condition byte 12) takes wire slot 8 and word 2 is
    // left out; 20 raw bytes then follow, and 12 words from condition byte 36 end the 80-byte body
    // at 32 + 48.
    WordsToWire(c, o, 2);
    PutBe32(o + 8, GetHost32(c + 12));
    std::memcpy(o + 12, c + 16, 20);
    WordsToWire(c + 36, o + 32, 12);
    return 80;
}
uint32_t BuildRecord88(const uint8_t* c, uint8_t* o)
{
    // Unlike BuildRecord80 all four leading words are kept, so the 20 raw bytes, the 12 words and
    // the last 4 raw bytes keep their condition offsets up to byte 88.
    WordsToWire(c, o, 4);
    std::memcpy(o + 16, c + 16, 20);
    WordsToWire(c + 36, o + 36, 12);
    std::memcpy(o + 84, c + 84, 4);
    return 88;
}
uint32_t BuildRaw24(const uint8_t* c, uint8_t* o)
{
    // A plain copy: this kind's condition is exactly 24 bytes and already in wire form.
    std::memcpy(o, c, 24);
    return 24;
}
uint32_t BuildSmart(const uint8_t* c, uint8_t* o)
{
    // Byte 0 and the 12 words at 4..51 come first; then 64 rows of 96 one-byte cells (condition
    // bytes 52..6195) are packed into 12 bytes per row (request bytes 52..819), and the single
    // byte at 6196 lands at 820. The request buffer must be zeroed, as CellsToBits only sets bits.
    o[0] = c[0];
    WordsToWire(c + 4, o + 4, 12);
    for (int row = 0; row < 64; ++row)
        CellsToBits(c + 52 + 96 * row, 96, o + 52 + 12 * row);
    o[820] = c[6196];
    return kSmartRequestSize;
}
uint32_t BuildVca(const uint8_t* c, uint8_t* o)
{
    // The first 16-bit field picks the tail layout below; the head (two 16-bit fields, two times,
    // the local bias and byte 52) is written for every type.
    const uint16_t type = GetHost16(c);
    PutBe16(o, type);
    PutBe16(o + 2, GetHost16(c + 2));
    TimeToWire(c + 4, o + 4);
    TimeToWire(c + 28, o + 8);
    // A negative bias wraps to its two's-complement 16-bit form, e.g. -480 is sent as 0xFE20.
    PutBe16(o + 12, uint16_t(LocalBiasMinutes()));
    o[14] = c[52];
    // Type 0 packs 64 cells into 8 bytes, type 1 packs 128 cells into 16, type 2 adds one byte
    // after its 64 cells, type 3 sends one byte and type 100 sends words and 32 raw bytes; any
    // other type sends only the head, and the length stays 336 in every case.
    switch (type) {
    case 0: CellsToBits(c + 180, 64, o + 80); break;
    case 1: CellsToBits(c + 180, 128, o + 80); break;
    case 2:
        CellsToBits(c + 180, 64, o + 80);
        o[88] = c[244];
        break;
    case 3: o[80] = c[180]; break;
    case 100:
        PutBe32(o + 80, GetHost32(c + 180));
        std::memcpy(o + 84, c + 184, 32);
        PutBe32(o + 116, GetHost32(c + 216));
        PutBe32(o + 152, GetHost32(c + 252));
        break;
    default: break;
    }
    return 336;
}
uint32_t BuildAddress36(const uint8_t* c, uint8_t* o)
{
    // Only the address (request bytes 0..23) and one 16-bit field at 24 are written; the length is
    // still 36, so the remaining bytes are whatever the request buffer already held.
    IpToWire(c, o);
    PutBe16(o + 24, GetHost16(c + 144));
    return 36;
}
uint32_t Build140(const uint8_t* c, uint8_t* o)
{
    // The first word is the body length itself, 140, not the condition's own first word.
    PutBe32(o, 140);
    PutBe32(o + 4, GetHost32(c + 4));
    o[8] = c[8];
    o[9] = c[9];
    std::memcpy(o + 12, c + 12, 40);
    WordsToWire(c + 52, o + 52, 12);
    return 140;
}
uint32_t Build136(const uint8_t* c, uint8_t* o)
{
    // As in Build140 the first word is the length, here 136; the 13 words cover condition bytes
    // 4..55.
    PutBe32(o, 136);
    WordsToWire(c + 4, o + 4, 13);
    std::memcpy(o + 56, c + 56, 40);
    std::memcpy(o + 96, c + 96, 4);
    return 136;
}
uint32_t BuildFaceCond(const uint8_t* c, uint8_t* o)
{
    // The converter takes a writable source, hence the const_cast; the returned length is fixed at
    // 140 whatever the converter writes.
    zcfg::ConvertFaceSearchCond(o, const_cast<uint8_t*>(c), 0);
    return 140;
}
uint32_t BuildTimeRange(const uint8_t* c, uint8_t* o)
{
    zcfg::ConvertTimeRangeCond(o, const_cast<uint8_t*>(c), 0);
    return 64;
}
uint32_t BuildFaceCondEx(const uint8_t* c, uint8_t* o)
{
    zcfg::ConvertFaceSearchCondEx(o, const_cast<uint8_t*>(c), 0);
    return 120;
}
uint32_t Build244(const uint8_t* c, uint8_t* o)
{
    IpToWire(c + 4, o);
    PutBe16(o + 24, GetHost16(c + 148));
    // Text fields are copied with their sizes bounded on both sides, 64 and then 48 bytes.
    LUX_CopyTextField(o + 28, 64, c + 152, 64);
    LUX_CopyTextField(o + 92, 48, c + 216, 48);
    // From here the condition offsets run 124 bytes ahead of the request: 264 to 140, 280 to 156
    // and 320 to 196, and the 12 words end the body at 244.
    WordsToWire(c + 264, o + 140, 4);
    std::memcpy(o + 156, c + 280, 40);
    WordsToWire(c + 320, o + 196, 12);
    return 244;
}
uint32_t BuildLogDefault(const uint8_t* c, uint8_t* o)
{
    // The 14 words cover the first 56 condition bytes; three log kinds share this body.
    WordsToWire(c, o, 14);
    return 56;
}
uint32_t BuildLog112(const uint8_t* c, uint8_t* o)
{
    // The 56 raw bytes from condition offset 56 move up to request offset 8, and the 12 words from
    // condition offset 8 move down to 64, so the two blocks trade places.
    WordsToWire(c, o, 2);
    std::memcpy(o + 8, c + 56, 56);
    WordsToWire(c + 8, o + 64, 12);
    return 112;
}
uint32_t BuildLog60(const uint8_t* c, uint8_t* o)
{
    // Two 16-bit fields and 12 words fill bytes 0..51; the length is 60, so bytes 52..59 are left
    // as the buffer held them.
    PutBe16(o, GetHost16(c));
    PutBe16(o + 2, GetHost16(c + 2));
    WordsToWire(c + 4, o + 4, 12);
    return 60;
}
uint32_t BuildLog16(const uint8_t* c, uint8_t* o)
{
    // Only the first word is written, though the body is 16 bytes long.
    PutBe32(o, GetHost32(c));
    return 16;
}

// ---- result sizes ----

template <uint32_t N>
uint32_t Fixed(uint32_t) { return N; }
// Only a caller length of exactly 100 or 12072 is served, at that size; any other length gives 0,
// and nothing is handed out.
uint32_t Log30E00Size(uint32_t length) { return length == 100 || length == 12072 ? length : 0; }
// The same rule with 312 or 12072; Result111000 picks its layout from which of the two sizes it
// gets.
uint32_t Log111000Size(uint32_t length) { return length == 312 || length == 12072 ? length : 0; }

// ---- results ----

int RecordName(const uint8_t* w, uint8_t* r, size_t nameField)
{
    // The name goes into the first 99 bytes of the record, bounded by the wire field's width.
    LUX_CopyTextField(r, 99, w, nameField);
    return 0;
}
int Result30100(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    // The record takes the name, two times at 100 and 124 and one word at 148, filling 152 bytes
    // to match Fixed<152>.
    RecordName(w, r, 32);
    WireTime(w + 32, r + 100);
    WireTime(w + 36, r + 124);
    PutHost32(r + 148, GetBe32(w + 40));
    return 0;
}
int Result111040(const uint8_t* w, uint8_t* r, uint32_t size, const SearchContext& ctx)
{
    // Starts from the 0x30100 layout, then adds a 31-byte text and four raw bytes to reach 188.
    Result30100(w, r, size, ctx);
    LUX_CopyTextField(r + 152, 31, w + 44, 32);
    std::memcpy(r + 184, w + 76, 4);
    return 0;
}
int Result40(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    // The first 36 bytes are kept in wire form; only the last word is converted.
    std::memcpy(r, w, 36);
    PutHost32(r + 36, GetBe32(w + 36));
    return 0;
}
int ResultSmart(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    // Only 48 of the 64 result bytes are written; the rest stay zero, because the record is zeroed
    // before conversion.
    WordsToHost(w, r, 12);
    return 0;
}
int ResultVca(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    const uint16_t type = GetBe16(w);
    PutHost16(r, type);
    PutHost16(r + 2, GetBe16(w + 2));
    WireTime(w + 4, r + 4);
    WireTime(w + 8, r + 28);
    // The 64 wire bits at bytes 12..19 expand to one byte each at record bytes 52..115, least
    // significant bit first; bit 10 is (w[13] >> 2) & 1.
    for (int bit = 0; bit < 64; ++bit)
        r[52 + bit] = uint8_t((w[12 + bit / 8] >> (bit % 8)) & 1);
    switch (type) {
    case 0:
    case 1: PutHost32(r + 152, GetBe32(w + 56)); break;
    case 2: {
        PutHost32(r + 152, GetBe32(w + 56));
        r[156] = w[60];
        std::memcpy(r + 160, w + 64, 32);
        uint8_t event[zcfg::kVcaEventWire];
        std::memcpy(event, w + 96, sizeof event);
        // The second 16-bit field of the item is passed to the event converter as its selector.
        zcfg::ConvertVcaEventUnion(event, r + 192, 1, GetBe16(w + 2));
        break;
    }
    case 3:
        r[152] = w[56];
        r[153] = w[57];
        PutHost32(r + 160, GetBe32(w + 64));
        PutHost16(r + 164, GetBe16(w + 68));
        PutHost16(r + 166, GetBe16(w + 70));
        break;
    case 100:
        PutHost32(r + 152, GetBe32(w + 56));
        PutHost32(r + 156, GetBe32(w + 60));
        r[160] = w[64];
        r[161] = w[65];
        std::memcpy(r + 164, w + 68, 32);
        break;
    default: break;
    }
    return 0;
}
int ResultRaw128(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    std::memcpy(r, w, 128);
    return 0;
}
int ResultRecordFile(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    // The stored item is copied to a writable local of the converter's wire size; a nonzero
    // converter result becomes -1, and the item is handed out zeroed.
    uint8_t copy[zcfg::kRecordFileWireSize];
    std::memcpy(copy, w, sizeof copy);
    return zcfg::ConvertRecordFile(copy, r, 1) == 0 ? 0 : -1;
}
int Result111158(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    std::memcpy(r, w, 40);
    WireTime(w + 40, r + 40);
    std::memcpy(r + 64, w + 44, 64);
    return 0;
}
int ResultFaceMatch(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    // 176 bytes is exactly this kind's stored item size.
    uint8_t copy[176];
    std::memcpy(copy, w, sizeof copy);
    zcfg::ConvertFaceMatchBlock(copy, r, 1);
    return 0;
}
int ResultFaceSearch(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    // Unlike the other converters, this one gets the stored item directly, through a const_cast,
    // with no local copy.
    zcfg::ConvertFaceSearchResult(const_cast<uint8_t*>(w), r, 1);
    return 0;
}
int Result116003(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    // The 0x30100 layout with a 48-byte name, plus a 39-byte text at 152 and four raw bytes at
    // 192, reaching 196.
    RecordName(w, r, 48);
    WireTime(w + 48, r + 100);
    WireTime(w + 52, r + 124);
    PutHost32(r + 148, GetBe32(w + 56));
    LUX_CopyTextField(r + 152, 39, w + 60, 40);
    std::memcpy(r + 192, w + 100, 4);
    return 0;
}

// Log records.
void LogCommon(const uint8_t* w, uint8_t* r)
{
    // The head shared by every log record: time, two words at 24 and 28, and 32 raw bytes ending
    // at record byte 64.
    WireTime(w, r);
    PutHost32(r + 24, GetBe32(w + 4));
    PutHost32(r + 28, GetBe32(w + 8));
    std::memcpy(r + 32, w + 12, 32);
}
void DottedText(const uint8_t* w, uint8_t* r)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", w[0], w[1], w[2], w[3]);
    LUX_CopyTextField(r, 16, text, sizeof text);
}
int Result30E00(const uint8_t* w, uint8_t* r, uint32_t size, const SearchContext&)
{
    LogCommon(w, r);
    DottedText(w + 44, r + 64);
    // The five words go to 80 in the 100-byte form and to 208 in the 12072-byte form, where
    // LogLongHead also puts them.
    WordsToHost(w + 48, r + (size == 100 ? 80 : 208), 5);
    return 0;
}
// The long form of 0x111000, 0x111001 and 0x111002 up to the text length.
uint32_t LogLongHead(const uint8_t* w, uint8_t* r)
{
    // The text length n is read from wire byte 88 and stored at record byte 228; the text itself
    // starts at wire byte 92 and record byte 232.
    LogCommon(w, r);
    IpToSdk(w + 44, r + 64);
    WordsToHost(w + 68, r + 208, 5);
    const uint32_t n = GetBe32(w + 88);
    PutHost32(r + 228, n);
    return n;
}
int Result111000(const uint8_t* w, uint8_t* r, uint32_t size, const SearchContext&)
{
    // The short form has its own layout, and the words at wire bytes 76 and 72 are stored in that
    // order, reversed.
    if (size == 312) {
        WireTime(w, r);
        WireTime(w + 68, r + 24);
        PutHost32(r + 48, GetBe32(w + 76));
        PutHost32(r + 52, GetBe32(w + 72));
        return 0;
    }
    const uint32_t n = LogLongHead(w, r);
    // The text is copied only when it fits the 4400 bytes of the 4492-byte item; a longer length
    // leaves the text zero while n is still reported.
    if (n <= 4400)
        std::memcpy(r + 232, w + 92, n);
    return 0;
}
int Result111001(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    const uint32_t n = LogLongHead(w, r);
    // The copy is capped at 11840 bytes, so it stays within the 11932-byte item (92 + 11840) and
    // the 12072-byte record (232 + 11840).
    std::memcpy(r + 232, w + 92, n < 11840 ? n : 11840);
    return 0;
}
int Result111002(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext& ctx)
{
    const uint32_t n = LogLongHead(w, r);
    // A length below 4346 copies n + 55 bytes (n = 100 copies 155), and any larger one copies
    // 4400, which ends exactly at the 4492-byte item.
    std::memcpy(r + 232, w + 92, n < 4346 ? n + 55 : 4400);
    if (ctx.deviceVersion == 0x0300209C) {
        // Channels past the device's own count are numbered from 33.
        const uint32_t minor = GetHost32(r + 28);
        const uint8_t counts[3] = {ctx.channels, ctx.alarmInputs, ctx.alarmOutputs};
        const uint32_t offsets[3] = {212, 220, 224};
        // Numbers at record bytes 212, 220 and 224 above the matching device count are moved up:
        // with 16 channels, 17 becomes 33 and 20 becomes 36. Minor types 124 and 125 keep their
        // channel number.
        for (int i = 0; i < 3; ++i) {
            if (i == 0 && (minor == 124 || minor == 125))
                continue;
            const uint32_t value = GetHost32(r + offsets[i]);
            if (value > counts[i])
                PutHost32(r + offsets[i], value + 32 - counts[i]);
        }
    }
    return 0;
}
int Result111003(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    // The text length sits at wire byte 96 and up to 4400 text bytes follow from byte 100, ending
    // the 4500-byte item; a length of 0 leaves the text zeroed.
    WordsToHost(w, r, 6);
    std::memcpy(r + 24, w + 24, 32);
    IpToSdk(w + 56, r + 56);
    PutHost16(r + 200, GetBe16(w + 80));
    PutHost16(r + 202, GetBe16(w + 82));
    PutHost16(r + 204, GetBe16(w + 84));
    const uint32_t n = GetBe32(w + 96);
    PutHost32(r + 216, n);
    if (n != 0)
        LUX_CopyTextField(r + 220, 4400, w + 100, 4400);
    return 0;
}
int Result11500C(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    // The item's first word must hold its own wire size, 328, and the record's first word becomes
    // the record size, 448; otherwise the item is refused.
    if (GetBe32(w) != 328)
        return -1;
    PutHost32(r, 448);
    // A 16-bit millisecond count becomes float seconds: 1500 gives 1.5.
    const float seconds = float(GetBe16(w + 4)) * 0.001f;
    std::memcpy(r + 4, &seconds, 4);
    WordsToHost(w + 8, r + 8, 3);
    uint8_t dev[zcfg::kVcaDevInfoWireSize];
    std::memcpy(dev, w + 20, sizeof dev);
    // The device block from wire byte 20 and the 176-byte match block from 68 are converted to
    // record bytes 20 and 188; the word at 244 follows the match block.
    zcfg::ConvertVcaDevInfo(dev, r + 20, 1);
    uint8_t match[176];
    std::memcpy(match, w + 68, sizeof match);
    zcfg::ConvertFaceMatchBlock(match, r + 188, 1);
    PutHost32(r + 364, GetBe32(w + 244));
    return 0;
}
int Result11501F(const uint8_t* w, uint8_t* r, uint32_t, const SearchContext&)
{
    // As in Result11500C, the first wire word must equal the item size, 128, which is also the
    // record size.
    if (GetBe32(w) != 128)
        return -1;
    PutHost32(r, 128);
    WordsToHost(w + 4, r + 4, 2);
    std::memcpy(r + 12, w + 12, 96);
    return 0;
}

constexpr int F = kSearchTypeFile;
constexpr int L = kSearchTypeLog;

// Each row gives the command, search type, kept condition bytes, whether the length must match,
// stored item stride, item cap, request builder, result size and converter. The stride must cover
// every byte its converter reads, e.g. 4492 = 92 + 4400 for 0x111000.
const SearchKind kKinds[] = {
    {0x30100, F, 148, false, 44, 4000, BuildRecord80, Fixed<152>, Result30100},
    {0x30D06, F, 148, false, 40, 40, BuildRecord80, Fixed<40>, Result40},
    {0x30D21, F, 24, true, 40, 40, BuildRaw24, Fixed<40>, Result40},
    {0x90413, F, 480, true, 256, 4000, BuildVca, Fixed<456>, ResultVca},
    {0x111040, F, 148, false, 80, 4000, BuildRecord88, Fixed<188>, Result111040},
    {kCmdSmartSearch, F, kSmartConditionSize, true, kSmartItemSize, 4000, BuildSmart, Fixed<64>, ResultSmart},
    {0x1110F0, F, 156, true, 148, 4000, BuildAddress36, Fixed<128>, ResultRaw128},
    {0x111148, F, 140, false, 144, 4000, Build140, Fixed<zcfg::kRecordFileZxrSize>, ResultRecordFile},
    {0x111158, F, 136, false, 148, 4000, Build136, Fixed<128>, Result111158},
    {0x115004, F, 140, true, 176, 2000, BuildFaceCond, Fixed<156>, ResultFaceMatch},
    {0x11500A, F, 64, true, 6196, 2000, BuildTimeRange, Fixed<zcfg::kFaceSearchResultSize>, ResultFaceSearch},
    {0x11500B, F, 124, true, 6196, 2000, BuildFaceCondEx, Fixed<zcfg::kFaceSearchResultSize>, ResultFaceSearch},
    {0x116003, F, 368, false, 104, 4000, Build244, Fixed<196>, Result116003},
    {0x30E00, L, 112, false, 68, 2000, BuildLogDefault, Log30E00Size, Result30E00},
    {0x111000, L, 112, false, 4492, 2000, BuildLogDefault, Log111000Size, Result111000},
    {0x111001, L, 112, false, kLogTextItemMax, 500, BuildLogDefault, Fixed<12072>, Result111001},
    {0x111002, L, 112, false, 4492, 2000, BuildLog112, Fixed<12072>, Result111002},
    {0x111003, L, 60, false, 4500, 2000, BuildLog60, Fixed<12060>, Result111003},
    {0x11500C, L, 64, false, 328, 2000, BuildTimeRange, Fixed<448>, Result11500C},
    {0x11501F, L, 16, false, 128, 2000, BuildLog16, Fixed<128>, Result11501F},
};

} // namespace

// A linear scan that returns the first row matching both type and command. The pointer refers into
// the static table and stays valid for the life of the program; a command asked for under the
// other type, such as 0x30E00 as a file search, gives null.
const SearchKind* FindSearchKind(int type, uint32_t command)
{
    for (const SearchKind& kind : kKinds) {
        if (kind.type == type && kind.command == command)
            return &kind;
    }
    return nullptr;
}
