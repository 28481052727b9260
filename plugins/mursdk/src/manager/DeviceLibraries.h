// The device libraries of MURSDK, opened from the plug-in's own folder by
// absolute path and bound entry by entry; a missing entry fails its call.
#pragma once

#include "StreamReframer.h"
#include "pallnet.h"

struct PallnetEntries {
#define MURSDK_PALLNET_FIELD(number, name) PFN_##name name = nullptr;
    PALLNET_ENTRIES(MURSDK_PALLNET_FIELD)
#undef MURSDK_PALLNET_FIELD
};

struct DeviceLibraries {
    PallnetEntries pallnet;
    TovrinEntries tovrin;
};

// Loaded once per process and kept mapped: callbacks of the libraries may
// still be on their way out when the manager goes.
const DeviceLibraries& Libraries();
