/*
 * Converts one caller record between its older and newer layouts from a RecordMap table. A
 * non-zero direction checks the older size word, clears the newer record, writes its size, applies
 * the fills and then copies the pieces forward. Direction 0 checks the newer size word, runs
 * checkBack, clears the older record, writes its size and copies the pieces back.
 */
#include "CfgRecordMap.h"

#include <cstring>

#include "CfgBytes.h"
#include "globalctrl/GlobalCtrl.h"

namespace zcfg {

int RunRecordMap(const RecordMap& m, uint8_t* older, uint8_t* newer, uint32_t direction)
{
    if (direction != 0) {
        if (m.olderError != 0 && GetHost32(older) != m.olderSize) {
            GetGlobalCtrl()->SetLastError(m.olderError);
            return -1;
        }
        std::memset(newer, 0, m.newerSize);
        PutHost32(newer, m.newerSize);
        // Fills go in first, so a piece that overlaps a fill overwrites it.
        for (size_t i = 0; i < m.fillCount; ++i)
            std::memset(newer + m.fills[i].newerOff, m.fills[i].value, m.fills[i].length);
        for (size_t i = 0; i < m.pieceCount; ++i) {
            const MapPiece& p = m.pieces[i];
            for (uint32_t k = 0; k < p.count; ++k)
                std::memcpy(newer + p.newerOff + k * p.newerStride, older + p.olderOff + k * p.olderStride, p.length);
        }
        return 0;
    }
    if (m.newerError != 0 && GetHost32(newer) != m.newerSize) {
        GetGlobalCtrl()->SetLastError(m.newerError);
        return -1;
    }
    // This runs before the older record is cleared, so a refusal leaves the older record
    // untouched.
    if (m.checkBack != nullptr && m.checkBack(newer) != 0)
        return -1;
    std::memset(older, 0, m.olderSize);
    PutHost32(older, m.olderSize);
    for (size_t i = 0; i < m.pieceCount; ++i) {
        const MapPiece& p = m.pieces[i];
        // Echo pieces are skipped on the way back, so only their non-echo counterpart writes those
        // older bytes.
        if (p.getOnly)
            continue;
        for (uint32_t k = 0; k < p.count; ++k)
            std::memcpy(older + p.olderOff + k * p.olderStride, newer + p.newerOff + k * p.newerStride, p.length);
    }
    return 0;
}

} // namespace zcfg
