// The four index tables behind the exports: streams, downloads, upgrades
// and talks. They live from load to unload; Ondrel_FiniLib does not empty
// them.
#pragma once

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

}  // namespace rivulet
