// Maps between an older and a newer caller record of one kind, as data: the
// two sizes, the errors of a wrong size word on either side, the pieces
// copied, and values the newer record starts with. Direction 1 turns the
// older record into the newer (zero-filled, its size word written), 0 the
// newer into the older.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zcfg {

struct MapPiece {
    uint32_t olderOff;
    uint32_t newerOff;
    uint32_t length;
    uint32_t count = 1;
    uint32_t olderStride = 0;
    uint32_t newerStride = 0;
    bool getOnly = false;   // a copy the newer record repeats; the way back takes the first
};

constexpr MapPiece Piece(uint32_t older, uint32_t newer, uint32_t length) { return {older, newer, length}; }
constexpr MapPiece Pieces(uint32_t older, uint32_t newer, uint32_t length, uint32_t count, uint32_t olderStride,
                          uint32_t newerStride)
{
    return {older, newer, length, count, olderStride, newerStride};
}
constexpr MapPiece Echo(uint32_t older, uint32_t newer, uint32_t length) { return {older, newer, length, 1, 0, 0, true}; }

// A value written into the newer record on the way to it.
struct MapFill {
    uint32_t newerOff;
    uint32_t length;
    uint8_t value;
};

struct RecordMap {
    uint32_t olderSize;
    uint32_t newerSize;
    uint8_t olderError;   // the older record's size word is wrong (direction 1); 0: not checked
    uint8_t newerError;   // the newer record's size word is wrong (direction 0); 0: not checked
    const MapPiece* pieces;
    size_t pieceCount;
    const MapFill* fills = nullptr;
    size_t fillCount = 0;
    // Runs on the newer record before the way back; 0, or -1 with the error set.
    int (*checkBack)(const uint8_t* newer) = nullptr;
};

template <size_t N>
constexpr RecordMap MakeMap(uint32_t olderSize, uint32_t newerSize, uint8_t olderError, uint8_t newerError,
                            const MapPiece (&pieces)[N], int (*checkBack)(const uint8_t*) = nullptr)
{
    return {olderSize, newerSize, olderError, newerError, pieces, N, nullptr, 0, checkBack};
}
template <size_t N, size_t M>
constexpr RecordMap MakeMap(uint32_t olderSize, uint32_t newerSize, uint8_t olderError, uint8_t newerError,
                            const MapPiece (&pieces)[N], const MapFill (&fills)[M])
{
    return {olderSize, newerSize, olderError, newerError, pieces, N, fills, M, nullptr};
}

// Every piece and fill inside both records, clear of the size words.
constexpr bool ValidMap(const RecordMap& m)
{
    for (size_t i = 0; i < m.pieceCount; ++i) {
        const MapPiece& p = m.pieces[i];
        if (p.count == 0 || p.length == 0 || p.olderOff < 4 || p.newerOff < 4)
            return false;
        if (p.olderOff + (p.count - 1) * p.olderStride + p.length > m.olderSize ||
            p.newerOff + (p.count - 1) * p.newerStride + p.length > m.newerSize)
            return false;
    }
    for (size_t i = 0; i < m.fillCount; ++i)
        if (m.fills[i].newerOff < 4 || m.fills[i].newerOff + m.fills[i].length > m.newerSize)
            return false;
    return true;
}

int RunRecordMap(const RecordMap& map, uint8_t* older, uint8_t* newer, uint32_t direction);

} // namespace zcfg
