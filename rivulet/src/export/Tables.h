// The four index tables behind the exports: streams, downloads, upgrades
// and talks. They live from load to unload; Ondrel_FiniLib does not empty
// them.
#pragma once

#include <atomic>

#include "SlotTable.h"

namespace rivulet {

class CBrookline;
class CDownloadTrans;
class CUpgradeTrans;
class CVoiceTalk;

using StreamTable = CSlotTable<CBrookline, 512>;
using DownloadTable = CSlotTable<CDownloadTrans, 64>;
using UpgradeTable = CSlotTable<CUpgradeTrans, 16>;
using TalkTable = CSlotTable<CVoiceTalk, 32>;

StreamTable& Streams();
DownloadTable& Downloads();
UpgradeTable& Upgrades();
TalkTable& Talks();

// The players' display buffer count that new streams use: 1..50.
inline constexpr unsigned kMinDisplayBuf = 1;
inline constexpr unsigned kMaxDisplayBuf = 50;
unsigned ClampDisplayBuf(unsigned count);
std::atomic<unsigned>& DisplayBufCount();

}  // namespace rivulet
