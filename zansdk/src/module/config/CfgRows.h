// Command tables as data: one row per SDK command pair, read by one lookup
// routine. A row gives both directions; a direction the row does not serve
// has the SDK command 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CfgParam.h"

namespace zcfg {

// How the request and answer of a row are shaped.
enum class RowForm : uint8_t {
    Single,       // [channel] + record; the answer is the record
    BatchFixed,   // a batch command with fixed request and answer sizes and no count word
    Batch,        // count word + n conditions; n items (+ n status words) in the answer
};

// A gate sends older devices (or those without a feature bit) to the row's
// fallback. Versions are compared as unsigned numbers.
struct Gate {
    enum Kind : uint8_t {
        None,
        VersionBelow,            // dwDevVersion < version
        VersionBelowOrFlagClear, // dwDevVersion < version, or bit `bit` of flag byte `flagByte` clear
        VersionBelowOrSingle,    // dwDevVersion < version, or exactly `other`
        VersionBelowExcept,      // dwDevVersion < version, unless it is exactly `other`
        DeviceTypeNotIn,         // wDevType is none of `types`
    };
    Kind kind = None;
    uint32_t version = 0;
    uint8_t flagByte = 0;
    uint8_t bit = 0;
    uint32_t other = 0;
    const int16_t* types = nullptr;
    uint8_t typeCount = 0;
};

constexpr Gate Below(uint32_t version) { return {Gate::VersionBelow, version}; }
constexpr Gate BelowOrFlagClear(uint32_t version, uint8_t flagByte, uint8_t bit)
{
    return {Gate::VersionBelowOrFlagClear, version, flagByte, bit};
}

constexpr Gate BelowOrSingle(uint32_t version, uint32_t single)
{
    return {Gate::VersionBelowOrSingle, version, 0, 0, single};
}
constexpr Gate BelowExcept(uint32_t version, uint32_t exempt)
{
    return {Gate::VersionBelowExcept, version, 0, 0, exempt};
}

template <size_t N>
constexpr Gate TypeNotIn(const int16_t (&types)[N])
{
    return {Gate::DeviceTypeNotIn, 0, 0, 0, 0, types, uint8_t(N)};
}

// True when the gate sends the call to the fallback.
bool GateCloses(const Gate& gate, const CFG_PARAM& param);

using Fallback = int (*)(CFG_PARAM*);

// A newer command served through an older get/set pair of the device: the
// older record is read or written through the entry points (so the inner
// call meets its own gates) and converted on a record of this call's own;
// the caller's buffer is written only once everything succeeded.
struct OlderPair {
    uint32_t get;
    uint32_t set;
    uint32_t size;
};
// Converts the older record into the newer one (get) or back (set); 0 on success.
using OlderConvert = int (*)(uint8_t* older, uint8_t* newer, uint32_t direction, CFG_PARAM* param);
// What a device's "not supported" (23) on the older pair means: a failure,
// or, for a record a device may lack, an empty older record on get and a
// set that leaves it out.
// A converter that needs nothing of the call, as an OlderConvert.
template <int (*Convert)(uint8_t*, uint8_t*, uint32_t)>
int Adapt(uint8_t* older, uint8_t* newer, uint32_t direction, CFG_PARAM*)
{
    return Convert(older, newer, direction);
}
enum class OlderUnsupported { Fails, Tolerated };
int ServeThroughOlder(CFG_PARAM* p, const OlderPair& older, uint32_t newerSize, OlderConvert convert,
                      OlderUnsupported unsupported = OlderUnsupported::Fails);

struct CfgRow {
    uint32_t sdkGet;        // 0: no get command
    uint32_t sdkSet;        // 0: no set command
    uint32_t code;          // conversion code, 0: converted by SDK command
    uint32_t devGet;
    uint32_t devSet;
    uint32_t zxrSize;
    uint32_t wireSize;
    bool chanGet;           // the big-endian channel goes ahead of the get request
    bool chanSet;
    RowForm form = RowForm::Single;
    // BatchFixed only.
    uint32_t sendSize = 0;
    uint32_t recvSize = 0;
    uint32_t statusSize = 0;
    Gate gate = {};
    Fallback fallback = nullptr;
    // Batch: the wire size of one condition, and whether the caller's record
    // and condition sizes must be exactly n items (else any size, and a
    // sendSize other than 0 fixes the request's length). Single: whether the
    // caller's buffer (get) or record (set) must be exactly the ZXR size.
    uint32_t condSize = 0;
    bool exactSizes = false;
    // Batch: a get's answer starts with a count word, and the count
    // 0xFFFFFFFF asks for every item (at most 256).
    bool countedGet = false;
    // Batch: a set whose device answers nothing, not even status words.
    bool noAnswer = false;
};

// A single-record row whose caller sizes must be exact.
constexpr CfgRow ExactRow(uint32_t sdkGet, uint32_t sdkSet, uint32_t devGet, uint32_t devSet, uint32_t z, uint32_t w,
                          bool chanGet, bool chanSet, bool exact = true)
{
    return {sdkGet, sdkSet, 0, devGet, devSet, z, w, chanGet, chanSet, RowForm::Single, 0, 0, 0, {}, nullptr, 0,
            exact};
}

// A batch row: ZXR item z, wire item w and condition c per item.
constexpr CfgRow BatchRow(uint32_t sdkGet, uint32_t sdkSet, uint32_t devGet, uint32_t devSet, uint32_t z, uint32_t w,
                          uint32_t c, bool exactSizes, uint32_t fixedRequest = 0, Gate gate = {},
                          Fallback fallback = nullptr, bool countedGet = false)
{
    return {sdkGet, sdkSet, 0,    devGet, devSet, z,        w,          false, false,
            RowForm::Batch, fixedRequest, 0, 0, gate, fallback, c, exactSizes, countedGet};
}

// The most items one batch carries.
inline constexpr uint32_t kMaxBatchItems = 256;

// The row that claims `sdkCommand` in either direction, or null.
const CfgRow* FindRow(const CfgRow* rows, size_t count, uint32_t sdkCommand);

// The lookup of a plain table: -2 when no row claims the command; -1 with
// error 17 for a direction the row does not serve, a set record smaller than
// the row's record, or a batch count the row cannot take; else fills the
// record and answers 0.
int LookupRows(const CfgRow* rows, size_t count, CFG_PARAM* param);

template <size_t N>
int LookupRows(const CfgRow (&rows)[N], CFG_PARAM* param)
{
    return LookupRows(rows, N, param);
}

} // namespace zcfg
